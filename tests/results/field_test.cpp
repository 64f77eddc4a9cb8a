/*
 * Pins down how a field stores a value of each kind, which text and size it derives from it, and
 * which members a later call may change. The typed constructors are tested from a table, where
 * each row builds a field through a lambda and lists the members expected. The SetValue tests then
 * show the contrast: a new value changes the kind and size but leaves the display text alone.
 * ExpectSameMembers backs the copy and assignment tests by comparing each public data member they
 * rely on. Time texts depend on the UTC environment registered before the tests run.
 */
#include "results/field.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <type_traits>

namespace {

// The "%c" texts are those of the C locale and UTC, whoever runs the test.
class UtcEnvironment : public ::testing::Environment {
 public:
  // The variable has to be set before tzset, which reads it; the other way round, the C library
  // could keep the host's zone for local times.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
// Initialising this global registers the environment before the tests are run. The framework takes
// ownership of the object, so it must not be deleted here.
const auto* const g_utc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

// Every member, for comparing two fields whole.
void ExpectSameMembers(const CField& a, const CField& b) {
  EXPECT_EQ(a.m_Size, b.m_Size);
  EXPECT_EQ(a.m_OutputFlags, b.m_OutputFlags);
  EXPECT_EQ(a.m_Id, b.m_Id);
  EXPECT_EQ(a.m_FieldType, b.m_FieldType);
  EXPECT_EQ(a.m_Value, b.m_Value);
  EXPECT_EQ(a.m_StringValue, b.m_StringValue);
  EXPECT_EQ(a.m_TimeValue, b.m_TimeValue);
  EXPECT_EQ(a.m_Trans, b.m_Trans);
  EXPECT_EQ(a.m_Trans2, b.m_Trans2);
  EXPECT_EQ(a.m_OutFormat, b.m_OutFormat);
  EXPECT_EQ(a.m_Name, b.m_Name);
}

TEST(FieldLayout, MembersHaveTheInterfaceWidthsInOrder) {
  // The width checks run at compile time, so a changed member type breaks the build instead of a
  // test.
  static_assert(std::is_same_v<decltype(CField::m_Size), std::int32_t>);
  static_assert(std::is_same_v<decltype(CField::m_OutputFlags), std::uint32_t>);
  static_assert(std::is_same_v<decltype(CField::m_Id), std::uint32_t>);
  static_assert(sizeof(CField::m_Value) == 8);
  static_assert(sizeof(CField::m_FieldType) == 4 && sizeof(CField::m_OutFormat) == 4);
  CField field;
  // Gives a member's byte distance from the start of the object. Comparing neighbouring distances
  // fixes the order of the members without fixing the padding between them.
  auto at = [&](const void* member) { return static_cast<const char*>(member) - reinterpret_cast<const char*>(&field); };
  std::ptrdiff_t order[] = {at(&field.m_Size),        at(&field.m_OutputFlags), at(&field.m_Id),
                            at(&field.m_FieldType),   at(&field.m_Value),       at(&field.m_StringValue),
                            at(&field.m_TimeValue),   at(&field.m_Trans),       at(&field.m_Trans2),
                            at(&field.m_OutFormat),   at(&field.m_Name)};
  EXPECT_EQ(order[0], 0);
  for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(order[i - 1], order[i]) << "member " << i;
}

TEST(Field, DefaultConstructedFieldHoldsTheDefaults) {
  CField field;
  EXPECT_EQ(field.m_Id, 0xFFFFFFFFu);
  EXPECT_EQ(field.GetId(), 0xFFFFFFFFu);
  EXPECT_EQ(field.GetFieldType(), CField::OUTTYPE_NOTSET);
  EXPECT_EQ(field.m_Value, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(field.m_StringValue, "Not Set Yet");
  EXPECT_EQ(field.m_TimeValue.GetTime(), 0);
  EXPECT_EQ(field.m_Name, "");
  EXPECT_EQ(field.m_OutputFlags, 0u);
  EXPECT_EQ(field.m_Size, 0);
  // The texts start out non-empty, so the empty results below show that GetTrans overwrote them.
  CString trans = "x", trans2 = "y";
  CField::OUTFORMAT format = CField::OUTFORMAT_DECIMAL;
  EXPECT_EQ(field.GetTrans(trans, format, trans2), 1);
  EXPECT_EQ(trans, "");
  EXPECT_EQ(trans2, "");
  EXPECT_EQ(format, 4);
}

// One table row. The field is built inside a lambda so that the literal's own type selects the
// constructor overload; storing the value in a common type would lose that choice.
struct ConstructorCase {
  const char* what;
  std::function<CField()> make;
  CField::OUTTYPE type;
  unsigned long long value;
  const char* stringValue;
  const char* trans;
  int outFormat;
  int size;
};

// The test framework finds this by argument-dependent lookup, so it must stay in the namespace of
// ConstructorCase. Failures then show the row's label instead of the raw bytes of the struct.
void PrintTo(const ConstructorCase& c, std::ostream* out) { *out << c.what; }

class FieldConstructors : public ::testing::TestWithParam<ConstructorCase> {};

// Each row must pass id 7, "second" and "name", since these are checked for all of them. Value and
// text can differ: an unsigned 4294967295 keeps that value but is shown as "-1", while a signed -1
// is widened to 64 one bits. A 64-bit value is shown as two hex halves, so 0x0000000100000002
// gives "0x00000001:00000002". For text the size is the length plus one: "abc" gives 4 and the
// 8-character literal gives 9.
TEST_P(FieldConstructors, WriteTheTextFormAndTheValue) {
  const ConstructorCase& c = GetParam();
  CField field = c.make();
  EXPECT_EQ(field.m_FieldType, c.type);
  EXPECT_EQ(field.m_Value, c.value);
  EXPECT_EQ(field.m_StringValue, c.stringValue);
  EXPECT_EQ(field.m_Trans, c.trans);
  EXPECT_EQ(field.m_OutFormat, c.outFormat);
  EXPECT_EQ(field.m_Size, c.size);
  EXPECT_EQ(field.m_Id, 7u);
  EXPECT_EQ(field.m_Trans2, "second");
  EXPECT_EQ(field.m_Name, "name");
  EXPECT_EQ(field.m_OutputFlags, 0u);
}

// Members that a typed constructor leaves unset hold 0 (text: empty).
INSTANTIATE_TEST_SUITE_P(
    TextForms, FieldConstructors,
    ::testing::Values(
        ConstructorCase{"u16 0", [] { return CField(7, std::uint16_t{0}, "second", "name"); }, CField::OUTTYPE_INTEGER, 0, "", "0", 0, 2},
        ConstructorCase{"u16 65535", [] { return CField(7, std::uint16_t{65535}, "second", "name"); }, CField::OUTTYPE_INTEGER, 65535, "", "65535", 0, 2},
        ConstructorCase{"u32 65535", [] { return CField(7, std::uint32_t{65535}, "second", "name"); }, CField::OUTTYPE_INTEGER, 65535, "", "65535", 4, 4},
        ConstructorCase{"u32 2^31", [] { return CField(7, std::uint32_t{2147483648u}, "second", "name"); }, CField::OUTTYPE_INTEGER, 2147483648ull, "", "-2147483648", 4, 4},
        ConstructorCase{"u32 max", [] { return CField(7, std::uint32_t{4294967295u}, "second", "name"); }, CField::OUTTYPE_INTEGER, 4294967295ull, "", "-1", 4, 4},
        ConstructorCase{"i32 -1", [] { return CField(7, std::int32_t{-1}, "second", "name"); }, CField::OUTTYPE_INTEGER, 0xFFFFFFFFFFFFFFFFull, "", "-1", 4, 4},
        ConstructorCase{"i32 min", [] { return CField(7, std::int32_t{-2147483647 - 1}, "second", "name"); }, CField::OUTTYPE_INTEGER, 0xFFFFFFFF80000000ull, "", "-2147483648", 4, 4},
        ConstructorCase{"i32 42", [] { return CField(7, 42, "second", "name"); }, CField::OUTTYPE_INTEGER, 42, "", "42", 4, 4},
        ConstructorCase{"u64 0", [] { return CField(7, 0ull, "second", "name"); }, CField::OUTTYPE_UINT64, 0, "", "0x00000000:00000000", 4, 8},
        ConstructorCase{"u64 split", [] { return CField(7, 0x0000000100000002ull, "second", "name"); }, CField::OUTTYPE_UINT64, 0x0000000100000002ull, "", "0x00000001:00000002", 4, 8},
        ConstructorCase{"u64 max", [] { return CField(7, 0xFFFFFFFFFFFFFFFFull, "second", "name"); }, CField::OUTTYPE_UINT64, 0xFFFFFFFFFFFFFFFFull, "", "0xffffffff:ffffffff", 4, 8},
        ConstructorCase{"size_t reaches u64", [] { return CField(7, std::size_t{0xABCDEF0123ull}, "second", "name"); }, CField::OUTTYPE_UINT64, 0xABCDEF0123ull, "", "0x000000ab:cdef0123", 4, 8},
        ConstructorCase{"text", [] { return CField(7, CString("abc"), "second", "name"); }, CField::OUTTYPE_STRING, 0, "abc", "abc", 4, 4},
        ConstructorCase{"text literal", [] { return CField(7, "a \"q\" %d", "second", "name"); }, CField::OUTTYPE_STRING, 0, "a \"q\" %d", "a \"q\" %d", 4, 9},
        ConstructorCase{"empty text", [] { return CField(7, CString(), "second", "name"); }, CField::OUTTYPE_STRING, 0, "", "", 4, 1},
        // TZ=UTC and the C locale: "%c" gives the C locale's form of the UTC time.
        ConstructorCase{"time", [] { return CField(7, CTime(1000000000), "second", "name"); }, CField::OUTTYPE_TIME, 0, "", "Sun Sep  9 01:46:40 2001", 4, 4}),
    [](const ::testing::TestParamInfo<ConstructorCase>& info) {
      // Parameterised test names may hold only letters, digits and underscores, and must be unique
      // within the suite. "u32 2^31" becomes "u32_2_31". The cast keeps isalnum defined for
      // characters with a negative value.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(Field, TimeFieldKeepsTheTimeAndFormatsItAsLocalTime) {
  // 86400 seconds is exactly one day after the epoch, hence midnight on 2 January 1970 in UTC.
  CField field(1, CTime(86400), "", "when");
  EXPECT_EQ(field.m_TimeValue.GetTime(), 86400);
  EXPECT_EQ(field.m_Trans, CTime(86400).Format("%c"));
  EXPECT_EQ(field.m_Trans, "Fri Jan  2 00:00:00 1970");
}

TEST(Field, SetValueQuotesTextButTheConstructorDoesNot) {
  CField field(1, CString("abc"), "", "");
  // SetValue stores the quotes as part of the text and counts them: 3 letters, 2 quotes and the
  // terminator make 6. The display text from the constructor stays unquoted. For empty text the
  // size goes from 1 to 3 in the same way.
  EXPECT_EQ(field.SetValue(CString("abc")), 1);
  EXPECT_EQ(field.m_StringValue, "\"abc\"");
  EXPECT_EQ(field.m_Size, 6);
  EXPECT_EQ(field.m_Trans, "abc");

  CField empty(1, CString(""), "", "");
  EXPECT_EQ(empty.m_Size, 1);
  empty.SetValue(CString(""));
  EXPECT_EQ(empty.m_StringValue, "\"\"");
  EXPECT_EQ(empty.m_Size, 3);
}

TEST(Field, SetValueChangesKindAndSizeButKeepsOtherMembers) {
  CField field(3, CString("text"), "t2", "n");
  field.AddOutput(8);
  ASSERT_EQ(field.SetTrans("shown", CField::OUTFORMAT_HEX, "more"), 1);

  struct Step {
    std::function<int(CField&)> set;
    CField::OUTTYPE type;
    int size;
    unsigned long long value;
  };
  // The steps run in this order on one and the same field. The time step leaves m_Value alone, so
  // its expected 5 is what the size_t step before it stored; reordering the rows would change that
  // number.
  Step steps[] = {
      {[](CField& f) { return f.SetValue(-1); }, CField::OUTTYPE_INTEGER, 4, 0xFFFFFFFFFFFFFFFFull},
      {[](CField& f) { return f.SetValue(std::uint16_t{65535}); }, CField::OUTTYPE_INTEGER, 2, 65535},
      {[](CField& f) { return f.SetValue(4294967295u); }, CField::OUTTYPE_INTEGER, 4, 4294967295ull},
      {[](CField& f) { return f.SetValue(0x123456789ull); }, CField::OUTTYPE_UINT64, 8, 0x123456789ull},
      {[](CField& f) { return f.SetValue(std::size_t{5}); }, CField::OUTTYPE_UINT64, 8, 5},
      {[](CField& f) { return f.SetValue(CTime(60)); }, CField::OUTTYPE_TIME, 4, 5},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.set(field), 1);
    EXPECT_EQ(field.GetFieldType(), step.type);
    EXPECT_EQ(field.m_Size, step.size);
    EXPECT_EQ(field.m_Value, step.value);
    // Untouched by every SetValue.
    EXPECT_EQ(field.m_StringValue, "text");
    EXPECT_EQ(field.m_Trans, "shown");
    EXPECT_EQ(field.m_Trans2, "more");
    EXPECT_EQ(field.m_OutFormat, CField::OUTFORMAT_HEX);
    EXPECT_EQ(field.m_Id, 3u);
    EXPECT_EQ(field.m_Name, "n");
    EXPECT_EQ(field.m_OutputFlags, 8u);
  }
  EXPECT_EQ(field.m_TimeValue.GetTime(), 60);
  // Switching back to text leaves the earlier time of 60 and the integer 5 in their members. Only
  // m_FieldType tells which member is current.
  field.SetValue(CString("x"));
  EXPECT_EQ(field.GetFieldType(), CField::OUTTYPE_STRING);
  EXPECT_EQ(field.m_TimeValue.GetTime(), 60);
  EXPECT_EQ(field.m_Value, 5u);
}

TEST(Field, OutputFlagsAreOnlyEverAdded) {
  CField field;
  // Flags are combined with a bitwise or: 1 and then 4 gives 5, and adding 0 or a bit already set
  // changes nothing. The test returns the bits in common, not a plain yes or no, so 5 tested
  // against 6 gives 4.
  EXPECT_EQ(field.AddOutput(1), 1u);
  EXPECT_EQ(field.AddOutput(4), 5u);
  EXPECT_EQ(field.AddOutput(0), 5u);
  EXPECT_EQ(field.AddOutput(1), 5u);
  EXPECT_EQ(field.TestOutput(2), 0);
  EXPECT_EQ(field.TestOutput(6), 4);
  EXPECT_EQ(field.TestOutput(5), 5);
  field.AddOutput(0x80000000u);
  // Comparing against zero holds for the top bit whether the result is signed or not, whereas a
  // check for a positive number would not.
  EXPECT_NE(field.TestOutput(0x80000000u), 0);
}

TEST(Field, IdentifierTranslationAndTheirRoundTrip) {
  CField field;
  EXPECT_EQ(field.SetId(0, ""), 1);
  EXPECT_EQ(field.GetId(), 0u);
  EXPECT_EQ(field.m_Name, "");
  field.SetId(0xFFFFFFFEu, "user");
  EXPECT_EQ(field.GetId(), 0xFFFFFFFEu);
  EXPECT_EQ(field.m_Name, "user");

  // 77 goes in and comes out as it is, so the format is stored without being checked against the
  // named ones.
  EXPECT_EQ(field.SetTrans("first", static_cast<CField::OUTFORMAT>(77), "second"), 1);
  CString trans, trans2;
  CField::OUTFORMAT format{};
  field.GetTrans(trans, format, trans2);
  EXPECT_EQ(trans, "first");
  EXPECT_EQ(static_cast<int>(format), 77);
  EXPECT_EQ(trans2, "second");
}

TEST(Field, CopiesAreWholeAndIndependent) {
  CField source(9, CString("value"), "t2", "name");
  source.AddOutput(3);
  source.SetTrans("tr", CField::OUTFORMAT_FLAGS, "tr2");

  CField fromReference(source);
  // A pointer to a field also makes a full copy; the new field does not refer to the source
  // afterwards.
  CField fromPointer(&source);
  CField assigned;
  assigned = source;
  for (const CField* copy : {&fromReference, &fromPointer, &assigned}) ExpectSameMembers(*copy, source);

  // Nothing is shared: changing the source leaves the copies as they were.
  source.SetValue(CString("changed"));
  // One text is replaced and another is extended in place, so a buffer shared with a copy would
  // show up either way.
  source.m_Name = "other";
  source.m_Trans += "!";
  EXPECT_EQ(fromPointer.m_StringValue, "value");
  EXPECT_EQ(assigned.m_Name, "name");
  EXPECT_EQ(fromReference.m_Trans, "tr");

  CField notSet;
  CField notSetCopy(&notSet);
  EXPECT_EQ(notSetCopy.GetFieldType(), CField::OUTTYPE_NOTSET);
  ExpectSameMembers(notSetCopy, notSet);
}

TEST(Field, SelfAssignmentLeavesTheFieldUnchanged) {
  CField field(2, CString("keep"), "t2", "n");
  field.AddOutput(16);
  // The snapshot has to be taken before the assignment, because afterwards the old content could
  // no longer be compared. The assignment goes through a reference, so both sides are the same
  // object without naming it twice.
  CField before(field);
  CField& alias = field;
  CField& result = (field = alias);
  EXPECT_EQ(&result, &field);
  ExpectSameMembers(field, before);
}

}  // namespace
