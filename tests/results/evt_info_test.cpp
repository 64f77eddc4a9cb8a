/*
 * Checks that an event info owns the fields added to it, hands them back in order of addition and
 * copies them deeply. Fill loads sample content, and the small collectors walk the position-based
 * iterators into vectors that a test can compare whole. ExpectSameContent is the shared check for
 * copies: equal content, but no field pointer in common. Several tests delete the source or let
 * infos go out of scope, so that mistakes in the ownership of the raw pointers surface as memory
 * errors.
 */
#include "results/evt_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The getter returns 0 at the end and so stops the loop; until then it stores the field and moves
// the position on. The pointers still belong to the info, so the vector must not outlive it or be
// used to delete them.
std::vector<CField*> Fields(const CEvtInfo& info) {
  std::vector<CField*> fields;
  POSITION p;
  info.GetFirstFieldPosition(p);
  for (CField* field = nullptr; info.GetField(field, p);) fields.push_back(field);
  return fields;
}

std::vector<CField*> AnalysisFields(const CEvtInfo& info) {
  std::vector<CField*> fields;
  POSITION p;
  info.GetFirstAnalysisFieldPosition(p);
  for (CField* field = nullptr; info.GetAnalysisField(field, p);) fields.push_back(field);
  return fields;
}

std::vector<std::string> Keys(const CEvtInfo& info) {
  std::vector<std::string> keys;
  POSITION p;
  info.GetFirstKeyPosition(p);
  for (CString key; info.GetKey(key, p);) keys.push_back(key.str());
  return keys;
}

std::vector<std::string> Names(const std::vector<CField*>& fields) {
  std::vector<std::string> names;
  for (const CField* field : fields) names.push_back(field->m_Name.str());
  return names;
}

// An info with something in every part.
void Fill(CEvtInfo& info) {
  // The argument type picks the field's kind: text, a signed int, and the unsigned 64-bit value
  // through the ull suffix. The info takes over each new field, so nothing here deletes them.
  info.AddField(new CField(1, CString("alice"), "", "user"));
  info.AddField(new CField(2, 42, "", "count"));
  info.AddAnalysisField(new CField(3, 0x10ull, "", "mask"));
  info.AddMatchKey("logon:0x3e7");
  info.AddMatchKey("");
  info.SetDecorClass("AUDIT_SUCCESS");
}

TEST(EvtInfo, NewInfoIsEmpty) {
  CEvtInfo info;
  EXPECT_EQ(info.GetCount(), 0);
  EXPECT_EQ(info.GetAnalysisCount(), 0);
  EXPECT_EQ(info.GetMatchKeyCount(), 0u);
  // Starting from a non-null position shows that the call itself writes null when there is nothing
  // to iterate.
  POSITION p = reinterpret_cast<POSITION>(&info);
  EXPECT_EQ(info.GetFirstFieldPosition(p), 0);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<POSITION>(&info);
  EXPECT_EQ(info.GetFirstAnalysisFieldPosition(p), 0);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<POSITION>(&info);
  EXPECT_EQ(info.GetFirstKeyPosition(p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(info.GetDecorClass(), "UNKNOWN");

  // A read right after an empty first position ends at once, out-parameters untouched.
  CField marker;
  // Pointing at a real object first makes an unwanted write visible, which a null start value
  // could hide.
  CField* field = &marker;
  EXPECT_EQ(info.GetField(field, p), 0);
  EXPECT_EQ(info.GetAnalysisField(field, p), 0);
  EXPECT_EQ(field, &marker);
  CString key = "kept";
  EXPECT_EQ(info.GetKey(key, p), 0);
  EXPECT_EQ(key, "kept");
}

TEST(EvtInfo, IteratesFieldsInTheOrderOfAddition) {
  CEvtInfo info;
  CField* added[] = {new CField(1, 1, "", "a"), new CField(2, 2, "", "b"), new CField(3, 3, "", "c")};
  for (CField* field : added) EXPECT_EQ(info.AddField(field), 1);
  POSITION p;
  ASSERT_EQ(info.GetFirstFieldPosition(p), 1);
  CField* field = nullptr;
  for (int i = 0; i < 3; ++i) {
    // The position is non-null before each successful read and turns null with the third one, so
    // callers can also test the position itself for the end.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(info.GetField(field, p), 1);
    EXPECT_EQ(field, added[i]);
  }
  EXPECT_EQ(p, nullptr);
  // Reading past the end returns 0 and leaves the last field in place, so the return value must be
  // checked before the pointer is used.
  EXPECT_EQ(info.GetField(field, p), 0);
  EXPECT_EQ(field, added[2]);
}

TEST(EvtInfo, FieldsAndAnalysisFieldsAreSeparate) {
  CEvtInfo info;
  info.AddField(new CField(1, 1, "", "f1"));
  info.AddAnalysisField(new CField(2, 2, "", "a1"));
  info.AddField(new CField(3, 3, "", "f2"));
  EXPECT_EQ(info.GetCount(), 2);
  EXPECT_EQ(info.GetAnalysisCount(), 1);
  EXPECT_EQ(Names(Fields(info)), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(Names(AnalysisFields(info)), (std::vector<std::string>{"a1"}));
}

TEST(EvtInfo, KeepsEveryMatchKeyUpToItsFirstNul) {
  CEvtInfo info;
  EXPECT_EQ(info.AddMatchKey("a"), 1);
  info.AddMatchKey("a");
  info.AddMatchKey("");
  // The explicit length of 9 (3 + 1 + 5 characters) carries the text past the NUL; a plain literal
  // would already end there. The stored key still reads back as "cut". The duplicates and the
  // empty key count too, which gives 4.
  info.AddMatchKey(CString(std::string_view("cut\0after", 9)));
  EXPECT_EQ(info.GetMatchKeyCount(), 4u);
  EXPECT_EQ(Keys(info), (std::vector<std::string>{"a", "a", "", "cut"}));
}

TEST(EvtInfo, DecorClassTakesAnyText) {
  CEvtInfo info;
  info.SetDecorClass("");
  EXPECT_EQ(info.GetDecorClass(), "");
  info.SetDecorClass("LOGON_FAILURE");
  EXPECT_EQ(info.GetDecorClass(), "LOGON_FAILURE");
}

// Both infos get equal content from Fill, yet they compare unequal; only an info compared with
// itself is equal.
TEST(EvtInfo, ComparesIdentityNotContent) {
  CEvtInfo a, b;
  Fill(a);
  Fill(b);
  EXPECT_EQ(a == a, 1);
  EXPECT_EQ(a != a, 0);
  EXPECT_EQ(a == b, 0);
  EXPECT_EQ(a != b, 1);
}

void ExpectSameContent(const CEvtInfo& copy, const CEvtInfo& source) {
  EXPECT_EQ(copy.GetCount(), source.GetCount());
  EXPECT_EQ(copy.GetAnalysisCount(), source.GetAnalysisCount());
  EXPECT_EQ(Keys(copy), Keys(source));
  EXPECT_EQ(copy.GetDecorClass(), source.GetDecorClass());
  // A failed ASSERT leaves only this lambda, so unequal sizes never lead to an index out of range
  // and the other list is still compared.
  auto compare = [](const std::vector<CField*>& a, const std::vector<CField*>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_NE(a[i], b[i]) << "field " << i << " is shared";
      EXPECT_EQ(a[i]->m_Name, b[i]->m_Name);
      EXPECT_EQ(a[i]->m_Id, b[i]->m_Id);
      EXPECT_EQ(a[i]->m_FieldType, b[i]->m_FieldType);
      EXPECT_EQ(a[i]->m_Value, b[i]->m_Value);
      EXPECT_EQ(a[i]->m_StringValue, b[i]->m_StringValue);
      EXPECT_EQ(a[i]->m_Trans, b[i]->m_Trans);
    }
  };
  compare(Fields(copy), Fields(source));
  compare(AnalysisFields(copy), AnalysisFields(source));
}

TEST(EvtInfo, CopyConstructionIsDeep) {
  auto* source = new CEvtInfo;
  Fill(*source);
  CEvtInfo copy(*source);
  ExpectSameContent(copy, *source);
  delete source;  // the copy lives on with fields of its own (ASan checks the reads)
  EXPECT_EQ(Names(Fields(copy)), (std::vector<std::string>{"user", "count"}));
  EXPECT_EQ(Names(AnalysisFields(copy)), (std::vector<std::string>{"mask"}));
  EXPECT_EQ(Keys(copy), (std::vector<std::string>{"logon:0x3e7", ""}));
  EXPECT_EQ(copy.GetDecorClass(), "AUDIT_SUCCESS");
}

TEST(EvtInfo, AssignmentReplacesTheContentWithADeepCopy) {
  CEvtInfo target;
  target.AddField(new CField(99, 1, "", "old"));
  target.AddAnalysisField(new CField(98, 1, "", "old analysis"));
  target.AddMatchKey("old key");
  auto* source = new CEvtInfo;
  Fill(*source);
  // Binding the result to a reference allows the address check below: assignment must return the
  // target itself, not a copy.
  const CEvtInfo& result = (target = *source);
  EXPECT_EQ(&result, &target);
  ExpectSameContent(target, *source);
  delete source;
  EXPECT_EQ(Names(Fields(target)), (std::vector<std::string>{"user", "count"}));
  EXPECT_EQ(Keys(target), (std::vector<std::string>{"logon:0x3e7", ""}));
  // New fields are added after the copied ones.
  target.AddField(new CField(4, 4, "", "later"));
  EXPECT_EQ(Names(Fields(target)), (std::vector<std::string>{"user", "count", "later"}));
}

TEST(EvtInfo, SelfAssignmentKeepsFieldPointersAndContent) {
  CEvtInfo info;
  Fill(info);
  // The pointers are saved before the assignment. Comparing them afterwards proves that the fields
  // were neither deleted nor replaced by equal copies.
  std::vector<CField*> before = Fields(info);
  std::vector<CField*> analysisBefore = AnalysisFields(info);
  CEvtInfo& alias = info;
  info = alias;
  EXPECT_EQ(Fields(info), before);
  EXPECT_EQ(AnalysisFields(info), analysisBefore);
  EXPECT_EQ(before[0]->m_StringValue, "alice");
  EXPECT_EQ(Keys(info), (std::vector<std::string>{"logon:0x3e7", ""}));
  EXPECT_EQ(info.GetDecorClass(), "AUDIT_SUCCESS");
}

TEST(EvtInfo, DestructionDeletesEveryOwnedField) {
  // Fields come from operator new in one module and are deleted by the library; ASan and the
  // leak checker see any field left behind or freed twice.
  for (int round = 0; round < 3; ++round) {
    CEvtInfo info;
    for (int i = 0; i < 25; ++i) info.AddField(new CField(static_cast<std::uint32_t>(i), i, "", "f"));
    for (int i = 0; i < 12; ++i) info.AddAnalysisField(new CField(static_cast<std::uint32_t>(i), CString("x"), "", "a"));
    CEvtInfo copy(info);
    // The copy already holds 25 + 12 fields here, so the assignment has to release those 37 before
    // or while taking new ones. Each round therefore creates 111 fields: 37 in the info, 37 by
    // copy construction and 37 by assignment.
    copy = info;
    EXPECT_EQ(copy.GetCount(), 25);
    EXPECT_EQ(copy.GetAnalysisCount(), 12);
  }
}

}  // namespace
