#include <gtest/gtest.h>

#include <vector>

#include "classlib/afx.h"

namespace {
std::vector<CString> Texts(const CStringList& list) {
  std::vector<CString> texts;
  for (POSITION p = list.GetHeadPosition(); p;) texts.push_back(list.GetNext(p));
  return texts;
}
}  // namespace

TEST(Lists, KeepOrderAtHeadAndTail) {
  CStringList list;
  list.AddTail("b");
  list.AddHead("a");
  list.AddTail("c");
  EXPECT_EQ(Texts(list), (std::vector<CString>{"a", "b", "c"}));
  EXPECT_EQ(list.GetHead(), "a");
  EXPECT_EQ(list.GetTail(), "c");
  POSITION p = list.GetTailPosition();
  EXPECT_EQ(list.GetPrev(p), "c");
  EXPECT_EQ(list.GetPrev(p), "b");
  EXPECT_EQ(list.GetPrev(p), "a");
  EXPECT_EQ(p, nullptr);
}

TEST(Lists, RemovalDuringIterationKeepsTheRest) {
  CStringList list;
  for (const char* text : {"1", "2", "3", "4", "5"}) list.AddTail(text);
  for (POSITION p = list.GetHeadPosition(); p;) {
    POSITION current = p;
    const CString& text = list.GetNext(p);
    if (text == "2" || text == "5") list.RemoveAt(current);
  }
  EXPECT_EQ(Texts(list), (std::vector<CString>{"1", "3", "4"}));
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.RemoveHead(), "1");
  EXPECT_EQ(list.RemoveTail(), "4");
  EXPECT_EQ(Texts(list), (std::vector<CString>{"3"}));
}

TEST(Lists, AllocateNodesOneBlockAtATime) {
  CPtrList list(10);
  int dummy = 0;
  for (int i = 0; i < 10; ++i) list.AddTail(&dummy);
  EXPECT_EQ(list.GetBlockCount(), 1);
  list.AddTail(&dummy);
  EXPECT_EQ(list.GetBlockCount(), 2);
  // Freed nodes are reused before a new block is taken.
  list.RemoveAll();
  for (int i = 0; i < 20; ++i) list.AddTail(&dummy);
  EXPECT_EQ(list.GetBlockCount(), 2);
}

TEST(Lists, RemovingNeverDeletesTheObjects) {
  struct Counted : CObject {
    explicit Counted(int* deaths) : deaths_(deaths) {}
    ~Counted() override { ++*deaths_; }
    int* deaths_;
  };
  int deaths = 0;
  Counted object(&deaths);
  {
    CTypedPtrList<CObList, Counted*> list;
    list.AddTail(&object);
    list.AddHead(&object);
    EXPECT_EQ(list.GetHead(), &object);
    list.RemoveAll();
    list.AddTail(&object);
  }
  EXPECT_EQ(deaths, 0);
}

TEST(Lists, FindAndFindIndex) {
  CStringList list;
  for (const char* text : {"x", "y", "x"}) list.AddTail(text);
  POSITION first = list.Find("x");
  ASSERT_NE(first, nullptr);
  POSITION second = list.Find("x", first);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(list.Find("x", second), nullptr);
  EXPECT_EQ(list.GetAt(list.FindIndex(1)), "y");
  EXPECT_EQ(list.FindIndex(3), nullptr);
}

TEST(Maps, StoringUnderAPresentKeyReplaces) {
  int one = 1, two = 2;
  CTypedPtrMap<CMapStringToPtr, CString, int*> map;
  map.SetAt("key", &one);
  map.SetAt("key", &two);
  map["Key"] = &one;  // keys are case-sensitive
  EXPECT_EQ(map.GetCount(), 2);
  int* value = nullptr;
  ASSERT_TRUE(map.Lookup("key", value));
  EXPECT_EQ(value, &two);
  ASSERT_TRUE(map.Lookup("Key", value));
  EXPECT_EQ(value, &one);
  EXPECT_FALSE(map.Lookup("KEY", value));
}

TEST(Maps, IterationVisitsEveryKeyOnceAndRemovalWorks) {
  CMapStringToPtr map;
  int values[100];
  for (int i = 0; i < 100; ++i) {
    CString key;
    key.Format("k%d", i);
    map[key] = &values[i];
  }
  int visited = 0;
  for (POSITION p = map.GetStartPosition(); p;) {
    CString key;
    void* value;
    map.GetNextAssoc(p, key, value);
    EXPECT_EQ(value, &values[std::atoi(key.GetString() + 1)]);
    ++visited;
  }
  EXPECT_EQ(visited, 100);
  EXPECT_TRUE(map.RemoveKey("k42"));
  EXPECT_FALSE(map.RemoveKey("k42"));
  void* value;
  EXPECT_FALSE(map.Lookup("k42", value));
  EXPECT_EQ(map.GetCount(), 99);
}
