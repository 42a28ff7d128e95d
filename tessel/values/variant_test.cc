/*
 * Tests Variant, its errors and Dictionary against the contracts in the header, mostly through
 * tables whose rows pair a source value with the expected result. Most checks use the public
 * interface; ReadField and HolderOf instead read an object's raw bytes, so layout, text sharing
 * and the reference count can be seen. Those two depend on the offsets that the VariantLayout test
 * verifies. OneOfEachKind supplies one sample per kind, indexed by kind code, to the layout and
 * assignment tests. The PrintTo overloads make GoogleTest failures readable and have no effect on
 * results.
 */
#include "tessel/values/variant.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tessel {
namespace utils {

// Readable failure output.
void PrintTo(const tessel_ustring& text, std::ostream* os) {
  *os << '"' << text.ToUtf8() << '"';
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Variant and outside the unnamed one. The numeric kind code is printed for each value; a text
// or a number follows only for kinds that carry one, so a bool or a container shows its code
// alone.
void PrintTo(const Variant& value, std::ostream* os) {
  *os << "Variant(kind " << value.GetType();
  if (value.GetType() == kString) {
    *os << ", ";
    PrintTo(value.GetString(), os);
  } else if (value.GetType() >= kInt8 && value.GetType() <= kDouble) {
    *os << ", " << value.ToDouble();
  }
  *os << ")";
}

namespace {

// Deleting through a base pointer needs this. It also guarantees a virtual table pointer in each
// Variant, which kTypeOffset counts on being at the front.
static_assert(std::has_virtual_destructor<Variant>::value, "");
static_assert(std::has_virtual_destructor<Dictionary>::value, "");
// Callers may catch a wrong-kind access as std::runtime_error without knowing the Variant type.
static_assert(std::is_base_of<std::runtime_error, VariantCastError>::value, "");

// The host shares the object layout: the virtual table pointer, the 32-bit
// type_, then the 8-byte payload cell on an 8-byte boundary.
constexpr std::size_t kTypeOffset = sizeof(void*);
// With 8-byte pointers the pointer fills bytes 0 to 7, type_ bytes 8 to 11, padding bytes 12 to
// 15, and the payload cell starts at 16.
constexpr std::size_t kValueOffset = sizeof(void*) + 8;

// Reads a private field by copying its bytes, which avoids both an access function in Variant and
// a pointer cast that would break the aliasing rules. T must be trivially copyable, and offset +
// sizeof(T) must stay within the object.
template <typename T>
T ReadField(const Variant& value, std::size_t offset) {
  T field;
  std::memcpy(&field, reinterpret_cast<const unsigned char*>(&value) + offset,
              sizeof(T));
  return field;
}

// Meaningful only for a kString Variant; for other kinds the cell holds something else and the
// result must not be dereferenced. The returned pointer is borrowed: it adds nothing to count_ and
// is valid only while some Variant still shares the holder.
SharedString* HolderOf(const Variant& value) {
  return ReadField<SharedString*>(value, kValueOffset);
}

// One sample per kind, in the order of the kind codes.
std::vector<Variant> OneOfEachKind() {
  // The position in this list must equal the kind code, since tests index it as samples[kString]
  // or samples[kVector]. The elements are copied out of a temporary list that is gone when the
  // function returns, so the text sample's holder is back at a count of 1. Braces such as
  // VariantVector{2} make one element holding 2, not two empty elements.
  return {
      Variant(),
      Variant(true),
      Variant(std::int8_t{-5}),
      Variant(std::int16_t{-300}),
      Variant(std::int32_t{70000}),
      Variant(std::int64_t{1} << 40),
      Variant(2.5f),
      Variant(-1e10),
      Variant("text"),
      Variant(Time{123}),
      Variant(VariantVector{1, "a", VariantVector{2}}),
      Variant(VariantMap{{"k", "v"}, {"n", VariantMap{{"x", 1}}}}),
      Variant(KeyValuePairs{{"k", 1}, {"k", "dup"}}),
  };
}

// Pins down the binary layout and the stored kind codes. A reordered member or a renumbered kind
// fails here first, and the raw reads in the other tests would then be meaningless.
TEST(VariantLayout, FieldsAndKindCodes) {
  // This is an ASSERT because the reads below would run past the object if it were smaller than
  // expected.
  ASSERT_EQ(sizeof(Variant), kValueOffset + 8);
  const std::vector<Variant> samples = OneOfEachKind();
  for (std::size_t code = 0; code < samples.size(); ++code) {
    // The raw field and GetType are compared separately, so a wrong offset can be told from a
    // wrong code.
    EXPECT_EQ(ReadField<std::int32_t>(samples[code], kTypeOffset),
              static_cast<std::int32_t>(code));
    EXPECT_EQ(samples[code].GetType(), static_cast<EVariantType>(code));
  }
  // The text holder: count_, then the text.
  const Variant text("text");
  // A literal makes a new holder, so its single owner gives a count of exactly 1.
  EXPECT_EQ(HolderOf(text)->count_, 1u);
  EXPECT_EQ(HolderOf(text)->text_, tessel_ustring("text"));
}

// The width alone picks the kind and signedness is dropped, so an unsigned value with its top bit
// set reads back negative: 200 becomes 200 - 256 = -56 as kInt8, and 65535 becomes 65535 - 65536 =
// -1 as kInt16.
TEST(VariantConstruction, IntegersTakeTheKindOfTheirWidthWithTheirBits) {
  const struct {
    Variant value;
    EVariantType type;
    std::int64_t as_int64;
  } cases[] = {
      {Variant(std::int8_t{-5}), kInt8, -5},
      {Variant(std::uint8_t{200}), kInt8, -56},
      {Variant(std::int16_t{-300}), kInt16, -300},
      {Variant(std::uint16_t{65535}), kInt16, -1},
      {Variant(5), kInt32, 5},
      {Variant(std::uint32_t{3000000000u}), kInt32, -1294967296},
      {Variant(std::int64_t{-7}), kInt64, -7},
      {Variant(std::numeric_limits<std::uint64_t>::max()), kInt64, -1},
      {Variant(std::uint64_t{1} << 63), kInt64,
       std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as_int64);
    EXPECT_EQ(c.value.GetType(), c.type);
    EXPECT_EQ(c.value.ToInt64(), c.as_int64);
  }
  // An unsigned value does not always survive a round trip. 3000000000 is held as the kInt32
  // -1294967296, and the conversion reads that as signed and saturates it to 0.
  EXPECT_EQ(Variant(std::uint32_t{3000000000u}).ToUInt32(), 0u);

  Variant assigned;
  // The integer assignment goes through the matching constructor, so the width rule applies here
  // too: the two bytes 0xFFFF become the kInt16 -1.
  assigned = std::uint16_t{65535};
  EXPECT_EQ(assigned.GetType(), kInt16);
  EXPECT_EQ(assigned.ToInt32(), -1);
}

// Every conversion of every kind, with the boundaries of each target.
TEST(VariantConversion, Table) {
  constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  constexpr float kFInf = std::numeric_limits<float>::infinity();
  constexpr double kDInf = std::numeric_limits<double>::infinity();
  const float kFNaN = std::nanf("");
  const double kDNaN = std::nan("");
  // Finite doubles past the largest float: below half a float step above it
  // they round down to it, from there on to an infinity.
  const double kNearFloatMax = double{FLT_MAX} + std::ldexp(1.0, 102);
  // FLT_MAX is 2^128 - 2^104, so a float step there is 2^104. Adding 2^102 is a quarter of a step
  // and rounds back to FLT_MAX; adding 2^103 is exactly half, and the tie goes to the even
  // neighbour, which is infinity.
  const double kFloatOverflow = double{FLT_MAX} + std::ldexp(1.0, 103);

  // One source value with the result expected from each conversion. The rows are positional, so
  // the field order here and the column order in the table must change together.
  struct Row {
    const char* name;
    Variant source;
    int i8, u8, i16, u16;  // int so that failures print as numbers
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;
    std::uint64_t u64;
    bool b;
    float f;
    double d;
  };
  // Columns after the source run i8, u8, i16, u16, i32, u32, i64, u64, bool, float, double. For
  // "int32 300" the 8-bit targets clamp to 127 and 255, and all wider ones give 300. The
  // floating-point rows sit on both sides of each limit because the limits themselves may not be
  // representable: 2147483647 as a float rounds to 2147483648, so the upper test has to be against
  // maximum + 1. The largest float under that is 2147483520, which must still convert exactly.
  const Row rows[] = {
      // Kinds without a number.
      {"empty", Variant(), 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
      {"bool true", Variant(true), 0, 0, 0, 0, 0, 0, 0, 0, true, 0, 0},
      {"bool false", Variant(false), 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
      {"string", Variant("12"), 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
      {"timestamp", Variant(Time{5}), 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
      {"vector", Variant(VariantVector{1}), 0, 0, 0, 0, 0, 0, 0, 0, false, 0,
       0},
      {"dictionary", Variant(VariantMap{{"a", 1}}), 0, 0, 0, 0, 0, 0, 0, 0,
       false, 0, 0},
      {"pairs", Variant(KeyValuePairs{{"a", 1}}), 0, 0, 0, 0, 0, 0, 0, 0, false,
       0, 0},
      // Integer kinds, read as signed.
      {"int8 -5", Variant(std::int8_t{-5}), -5, 0, -5, 0, -5, 0, -5, 0, true,
       -5, -5},
      {"int8 127", Variant(std::int8_t{127}), 127, 127, 127, 127, 127, 127, 127,
       127, true, 127, 127},
      {"int16 -300", Variant(std::int16_t{-300}), -128, 0, -300, 0, -300, 0,
       -300, 0, true, -300, -300},
      {"int32 0", Variant(0), 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
      {"int32 300", Variant(300), 127, 255, 300, 300, 300, 300, 300, 300, true,
       300, 300},
      {"int32 -300", Variant(-300), -128, 0, -300, 0, -300, 0, -300, 0, true,
       -300, -300},
      {"int32 70000", Variant(70000), 127, 255, 32767, 65535, 70000, 70000,
       70000, 70000, true, 70000, 70000},
      {"uint32 3000000000", Variant(3000000000u), -128, 0, -32768, 0,
       -1294967296, 0, -1294967296, 0, true, -1294967296.0f, -1294967296.0},
      {"int64 max", Variant(kI64Max), 127, 255, 32767, 65535, kI32Max, kU32Max,
       kI64Max, static_cast<std::uint64_t>(kI64Max), true,
       9223372036854775808.0f, 9223372036854775808.0},
      {"int64 min", Variant(kI64Min), -128, 0, -32768, 0, kI32Min, 0, kI64Min,
       0, true, -9223372036854775808.0f, -9223372036854775808.0},
      {"uint64 max", Variant(kU64Max), -1, 0, -1, 0, -1, 0, -1, 0, true, -1,
       -1},
      // Float: truncation toward zero and bounds tested as floats.
      {"float 2.9", Variant(2.9f), 2, 2, 2, 2, 2, 2, 2, 2, true, 2.9f,
       double{2.9f}},
      {"float -2.9", Variant(-2.9f), -2, 0, -2, 0, -2, 0, -2, 0, true, -2.9f,
       double{-2.9f}},
      {"float 0.5", Variant(0.5f), 0, 0, 0, 0, 0, 0, 0, 0, true, 0.5f, 0.5},
      {"float NaN", Variant(kFNaN), 0, 0, 0, 0, 0, 0, 0, 0, true, kFNaN, kDNaN},
      {"float +inf", Variant(kFInf), 127, 255, 32767, 65535, kI32Max, kU32Max,
       kI64Max, kU64Max, true, kFInf, kDInf},
      {"float -inf", Variant(-kFInf), -128, 0, -32768, 0, kI32Min, 0, kI64Min,
       0, true, -kFInf, -kDInf},
      {"float below 2^31", Variant(2147483520.0f), 127, 255, 32767, 65535,
       2147483520, 2147483520u, 2147483520, 2147483520u, true, 2147483520.0f,
       2147483520.0},
      {"float 2^31", Variant(2147483648.0f), 127, 255, 32767, 65535, kI32Max,
       2147483648u, 2147483648, 2147483648u, true, 2147483648.0f, 2147483648.0},
      {"float -2^31", Variant(-2147483648.0f), -128, 0, -32768, 0, kI32Min, 0,
       -2147483648LL, 0, true, -2147483648.0f, -2147483648.0},
      {"float 2^32", Variant(4294967296.0f), 127, 255, 32767, 65535, kI32Max,
       kU32Max, 4294967296LL, 4294967296u, true, 4294967296.0f, 4294967296.0},
      {"float below 2^64", Variant(18446742974197923840.0f), 127, 255, 32767,
       65535, kI32Max, kU32Max, kI64Max, 18446742974197923840u, true,
       18446742974197923840.0f, 18446742974197923840.0},
      {"float 2^64", Variant(18446744073709551616.0f), 127, 255, 32767, 65535,
       kI32Max, kU32Max, kI64Max, kU64Max, true, 18446744073709551616.0f,
       18446744073709551616.0},
      // Double.
      {"double 0.0", Variant(0.0), 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
      {"double -0.0", Variant(-0.0), 0, 0, 0, 0, 0, 0, 0, 0, false, -0.0f,
       -0.0},
      {"double -0.5", Variant(-0.5), 0, 0, 0, 0, 0, 0, 0, 0, true, -0.5f, -0.5},
      {"double 0.1", Variant(0.1), 0, 0, 0, 0, 0, 0, 0, 0, true, 0.1f, 0.1},
      {"double 127.99", Variant(127.99), 127, 127, 127, 127, 127, 127, 127, 127,
       true, 127.99f, 127.99},
      {"double 128", Variant(128.0), 127, 128, 128, 128, 128, 128, 128, 128,
       true, 128, 128},
      {"double 255.9", Variant(255.9), 127, 255, 255, 255, 255, 255, 255, 255,
       true, 255.9f, 255.9},
      {"double 256", Variant(256.0), 127, 255, 256, 256, 256, 256, 256, 256,
       true, 256, 256},
      {"double -128.9", Variant(-128.9), -128, 0, -128, 0, -128, 0, -128, 0,
       true, -128.9f, -128.9},
      {"double -129", Variant(-129.0), -128, 0, -129, 0, -129, 0, -129, 0, true,
       -129, -129},
      {"double 65535.5", Variant(65535.5), 127, 255, 32767, 65535, 65535, 65535,
       65535, 65535, true, 65535.5f, 65535.5},
      {"double 65536", Variant(65536.0), 127, 255, 32767, 65535, 65536, 65536,
       65536, 65536, true, 65536, 65536},
      {"double -32768.5", Variant(-32768.5), -128, 0, -32768, 0, -32768, 0,
       -32768, 0, true, -32768.5f, -32768.5},
      {"double 1e10", Variant(1e10), 127, 255, 32767, 65535, kI32Max, kU32Max,
       10000000000, 10000000000u, true, 1e10f, 1e10},
      {"double -1e10", Variant(-1e10), -128, 0, -32768, 0, kI32Min, 0,
       -10000000000, 0, true, -1e10f, -1e10},
      {"double 2147483647.9", Variant(2147483647.9), 127, 255, 32767, 65535,
       kI32Max, 2147483647u, 2147483647, 2147483647u, true, 2147483648.0f,
       2147483647.9},
      {"double 2^31", Variant(2147483648.0), 127, 255, 32767, 65535, kI32Max,
       2147483648u, 2147483648LL, 2147483648u, true, 2147483648.0f,
       2147483648.0},
      {"double -2147483648.9", Variant(-2147483648.9), -128, 0, -32768, 0,
       kI32Min, 0, -2147483648LL, 0, true, -2147483648.0f, -2147483648.9},
      {"double 4294967295.9", Variant(4294967295.9), 127, 255, 32767, 65535,
       kI32Max, kU32Max, 4294967295LL, 4294967295u, true, 4294967296.0f,
       4294967295.9},
      {"double 2^32", Variant(4294967296.0), 127, 255, 32767, 65535, kI32Max,
       kU32Max, 4294967296LL, 4294967296u, true, 4294967296.0f, 4294967296.0},
      {"double below 2^63", Variant(9223372036854774784.0), 127, 255, 32767,
       65535, kI32Max, kU32Max, 9223372036854774784LL, 9223372036854774784u,
       true, 9223372036854775808.0f, 9223372036854774784.0},
      {"double 2^63", Variant(9223372036854775808.0), 127, 255, 32767, 65535,
       kI32Max, kU32Max, kI64Max, 9223372036854775808u, true,
       9223372036854775808.0f, 9223372036854775808.0},
      {"double -2^63", Variant(-9223372036854775808.0), -128, 0, -32768, 0,
       kI32Min, 0, kI64Min, 0, true, -9223372036854775808.0f,
       -9223372036854775808.0},
      {"double below -2^63", Variant(-9223372036854777856.0), -128, 0, -32768,
       0, kI32Min, 0, kI64Min, 0, true, -9223372036854775808.0f,
       -9223372036854777856.0},
      {"double below 2^64", Variant(18446744073709549568.0), 127, 255, 32767,
       65535, kI32Max, kU32Max, kI64Max, 18446744073709549568u, true,
       18446744073709551616.0f, 18446744073709549568.0},
      {"double 2^64", Variant(18446744073709551616.0), 127, 255, 32767, 65535,
       kI32Max, kU32Max, kI64Max, kU64Max, true, 18446744073709551616.0f,
       18446744073709551616.0},
      {"double near float max", Variant(kNearFloatMax), 127, 255, 32767, 65535,
       kI32Max, kU32Max, kI64Max, kU64Max, true, FLT_MAX, kNearFloatMax},
      {"double float overflow", Variant(-kFloatOverflow), -128, 0, -32768, 0,
       kI32Min, 0, kI64Min, 0, true, -kFInf, -kFloatOverflow},
      {"double 1e300", Variant(1e300), 127, 255, 32767, 65535, kI32Max, kU32Max,
       kI64Max, kU64Max, true, kFInf, 1e300},
      {"double NaN", Variant(kDNaN), 0, 0, 0, 0, 0, 0, 0, 0, true, kFNaN,
       kDNaN},
      {"double -inf", Variant(-kDInf), -128, 0, -32768, 0, kI32Min, 0, kI64Min,
       0, true, -kFInf, -kDInf},
  };

  // A NaN never equals itself, so it needs its own test. Other values must match exactly, without
  // a tolerance; widening a float to double loses nothing. Since 0.0 == -0.0, the sign of a zero
  // is not checked.
  const auto same = [](double actual, double expected) {
    return std::isnan(expected) ? std::isnan(actual) : actual == expected;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Variant& v = row.source;
    // The braces permit only widening, so a getter whose return type grew beyond int would stop
    // compiling here instead of being cut silently.
    EXPECT_EQ(int{v.ToInt8()}, row.i8);
    EXPECT_EQ(int{v.ToUInt8()}, row.u8);
    EXPECT_EQ(int{v.ToInt16()}, row.i16);
    EXPECT_EQ(int{v.ToUInt16()}, row.u16);
    EXPECT_EQ(v.ToInt32(), row.i32);
    EXPECT_EQ(v.ToUInt32(), row.u32);
    EXPECT_EQ(v.ToInt64(), row.i64);
    EXPECT_EQ(v.ToUInt64(), row.u64);
    EXPECT_EQ(v.ToBool(), row.b);
    // EXPECT_PRED2 prints both arguments on failure, which EXPECT_TRUE on the lambda's result
    // would not.
    EXPECT_PRED2(same, v.ToFloat(), row.f);
    EXPECT_PRED2(same, v.ToDouble(), row.d);
  }
}

// Follows one holder through its life: the count goes 1, 2, 3 as Variants copy it, drops back to 1
// as two are destroyed, stays at 1 through a move, and the last assignment frees it.
TEST(VariantString, CopiesShareOneCountedHolder) {
  auto original = std::make_unique<Variant>("text");
  // The raw pointer may be used for as long as one of the Variants below keeps the holder alive,
  // which holds until moved is overwritten near the end.
  SharedString* const holder = HolderOf(*original);
  auto copy = std::make_unique<Variant>(*original);
  EXPECT_EQ(HolderOf(*copy), holder);
  EXPECT_EQ(holder->count_, 2u);

  Variant assigned(1.5);
  assigned = *copy;
  EXPECT_EQ(HolderOf(assigned), holder);
  EXPECT_EQ(holder->count_, 3u);
  // Source and target already share the holder, so the net change must be zero whether the
  // assignment skips the work or counts up and then down.
  assigned = *original;  // already shares that holder
  EXPECT_EQ(holder->count_, 3u);

  original.reset();
  copy.reset();
  EXPECT_EQ(holder->count_, 1u);
  EXPECT_EQ(assigned.GetString(), tessel_ustring("text"));

  Variant moved(std::move(assigned));
  // The source has to end up kEmpty. If it kept its pointer, both destructors would release a
  // holder that counts a single user.
  EXPECT_EQ(assigned.GetType(), kEmpty);
  EXPECT_EQ(HolderOf(moved), holder);
  EXPECT_EQ(holder->count_, 1u);
  // Releases the last reference; the leak checker reports the text otherwise.
  moved = Time{5};
  EXPECT_EQ(moved.GetType(), kTimestamp);
}

// A Variant made from a text that is given up takes the text's storage into
// its holder; the holder then lives and is shared like any other.
TEST(VariantString, TakesTheStorageOfAMovedText) {
  // Length matters here. Storage outside the text object can change hands by pointer, while
  // characters kept inside the object would have to be copied and the address comparison below
  // would fail.
  tessel_ustring text("a text longer than any small-string buffer");
  const tessel_ustring expected = text;
  const tessel_ustring::Unit* const storage = text.CStr();
  auto taken = std::make_unique<Variant>(std::move(text));
  EXPECT_TRUE(text.IsEmpty());  // NOLINT(bugprone-use-after-move)
  ASSERT_EQ(taken->GetType(), kString);
  EXPECT_EQ(taken->GetString(), expected);
  // An equal address, not just equal text, shows that the characters were taken over and not
  // copied.
  EXPECT_EQ(taken->GetString().CStr(), storage);
  EXPECT_EQ(HolderOf(*taken)->count_, 1u);

  // The moved-from text is reusable and independent of the Variant.
  text = "reused";
  EXPECT_EQ(taken->GetString(), expected);

  // Copies share the holder, which outlives the first owner.
  Variant copy(*taken);
  EXPECT_EQ(HolderOf(copy), HolderOf(*taken));
  taken.reset();
  EXPECT_EQ(HolderOf(copy)->count_, 1u);
  EXPECT_EQ(copy.GetString(), expected);
  EXPECT_EQ(copy.GetString().CStr(), storage);

  // Empty and short texts too.
  tessel_ustring empty;
  // Equality compares the texts, so two Variants with different holders can be equal.
  EXPECT_EQ(Variant(std::move(empty)), Variant(tessel_ustring()));
  tessel_ustring short_text("ab");
  EXPECT_EQ(Variant(std::move(short_text)).GetString(), tessel_ustring("ab"));
  EXPECT_TRUE(short_text.IsEmpty());  // NOLINT(bugprone-use-after-move)
}

TEST(VariantString, CopyAtTheCountLimitGetsItsOwnHolder) {
  Variant original("text");
  SharedString* const holder = HolderOf(original);
  // As if 2^32 - 1 Variants shared the text: one more would wrap the count to
  // 0 and let the next release free a text still in use.
  holder->count_ = std::numeric_limits<std::uint32_t>::max();
  {
    // The inner block destroys this copy before the count is read again, which shows that
    // releasing it touches its own holder and leaves the full one alone.
    Variant copy(original);
    EXPECT_NE(HolderOf(copy), holder);
    EXPECT_EQ(HolderOf(copy)->count_, 1u);
    EXPECT_EQ(copy, original);
  }
  EXPECT_EQ(holder->count_, std::numeric_limits<std::uint32_t>::max());
  // Restores the true number of owners. Otherwise the destructor of original would only count down
  // from 2^32 - 1 and the holder would never be freed.
  holder->count_ = 1;
}

// Copying a container copies each element, nested containers included, but every text element only
// adds a user to its holder. Writing to the copy must therefore replace the element's holder,
// never the shared text.
TEST(VariantString, ContainerCopiesAreDeepAndShareTheirTexts) {
  Variant original(VariantVector{"a", VariantVector{"b"}});
  Variant copy(original);
  EXPECT_NE(&copy.GetVector(), &original.GetVector());
  EXPECT_NE(&copy[1].GetVector(), &original[1].GetVector());
  EXPECT_EQ(HolderOf(copy[0]), HolderOf(original[0]));
  // The two users are copy[1][0] and original[1][0]; the temporaries from the initializer list are
  // already destroyed.
  EXPECT_EQ(HolderOf(copy[1][0])->count_, 2u);

  copy[0] = 7;
  copy[1][0] = "c";
  EXPECT_EQ(original, Variant(VariantVector{"a", VariantVector{Variant("b")}}));
  // Overwriting the elements of the copy released its shares, so the counts fall from 2 back to 1.
  EXPECT_EQ(HolderOf(original[0])->count_, 1u);
  EXPECT_EQ(HolderOf(original[1][0])->count_, 1u);
}

// Each kind assigned over each kind, by copy, by move and by the assignment
// from the carried value, releasing whatever the target held.
TEST(VariantAssignment, EveryKindOverEveryKind) {
  const std::vector<Variant> samples = OneOfEachKind();
  // Each entry pairs the expected Variant with an assignment from the plain value, so the typed
  // operators are compared with the matching constructors. The colour entry expects a kInt32, the
  // kind a CColor is stored as.
  const std::vector<std::pair<Variant, std::function<void(Variant&)>>> typed = {
      {Variant(true), [](Variant& v) { v = true; }},
      {Variant(std::int8_t{3}), [](Variant& v) { v = std::int8_t{3}; }},
      {Variant(-4LL), [](Variant& v) { v = -4LL; }},
      {Variant(1.25f), [](Variant& v) { v = 1.25f; }},
      {Variant(1.25), [](Variant& v) { v = 1.25; }},
      {Variant("u"), [](Variant& v) { v = tessel_ustring("u"); }},
      {Variant("c"), [](Variant& v) { v = "c"; }},
      {Variant(CColor{1, 2, 3, 4}),
       [](Variant& v) {
         v = CColor{1, 2, 3, 4};
       }},
      {Variant(Time{9}), [](Variant& v) { v = Time{9}; }},
      {Variant(VariantVector{"x"}), [](Variant& v) { v = VariantVector{"x"}; }},
      {Variant(VariantMap{{"k", "x"}}),
       [](Variant& v) {
         v = VariantMap{{"k", "x"}};
       }},
      {Variant(KeyValuePairs{{"k", "x"}}),
       [](Variant& v) {
         v = KeyValuePairs{{"k", "x"}};
       }},
  };
  // The 13 samples give 169 start and source pairs, each run once by copy and once by move, plus
  // 13 starts for each of the 12 typed assignments. Each run begins from a new copy of start, so
  // the target always has that kind's payload to release.
  for (const Variant& start : samples) {
    SCOPED_TRACE(::testing::PrintToString(start));
    for (const Variant& source : samples) {
      Variant copied = start;
      copied = source;
      EXPECT_EQ(copied.GetType(), source.GetType());
      // A kEmpty Variant equals nothing, not even another kEmpty, so for that source the kind
      // check above has to be enough.
      if (source.GetType() != kEmpty) {
        EXPECT_EQ(copied, source);
      }

      Variant moved = start;
      Variant donor = source;
      moved = std::move(donor);
      EXPECT_EQ(donor.GetType(), kEmpty);
      EXPECT_EQ(moved.GetType(), source.GetType());
      if (source.GetType() != kEmpty) {
        EXPECT_EQ(moved, source);
      }
    }
    for (const auto& [expected, assign] : typed) {
      Variant target = start;
      assign(target);
      EXPECT_EQ(target, expected);
    }
  }
  // Every copy made above has been released again.
  EXPECT_EQ(HolderOf(samples[kString])->count_, 1u);
}

// Covers the cases where the source is the target or lives inside it. An assignment that released
// the old payload before securing the new value would read freed memory here.
TEST(VariantAssignment, SelfAndOwnContent) {
  const std::vector<Variant> samples = OneOfEachKind();
  // Starts at kBool because kEmpty compares unequal to itself and would fail each check.
  for (std::size_t code = kBool; code < samples.size(); ++code) {
    Variant v = samples[code];
    // Going through a reference makes source and target the same object without a literal v = v,
    // which compilers may warn about.
    Variant& alias = v;
    v = alias;
    EXPECT_EQ(v, samples[code]);
    // A move normally leaves its source kEmpty; when source and target are one object, that would
    // wipe the value, so it must be kept.
    v = std::move(alias);
    EXPECT_EQ(v, samples[code]);
  }

  Variant text("text");
  SharedString* const holder = HolderOf(text);
  Variant& text_alias = text;
  text = text_alias;
  EXPECT_EQ(HolderOf(text), holder);
  // Releasing first would bring the count from 1 to 0 and free the text before it could be shared
  // again.
  EXPECT_EQ(holder->count_, 1u);
  // The argument refers to the text inside the very holder that the assignment gives up, so the
  // new value must be built before the old one is released. Only the text and a count of 1 are
  // checked, not which holder is used.
  text = text.GetString();
  EXPECT_EQ(text, Variant("text"));
  EXPECT_EQ(HolderOf(text)->count_, 1u);

  Variant vector = samples[kVector];
  // The same hazard with containers: the argument is the vector this Variant owns and is about to
  // free.
  vector = vector.GetVector();
  EXPECT_EQ(vector, samples[kVector]);
  Variant map = samples[kDictionary];
  map = map.GetDictionary();
  EXPECT_EQ(map, samples[kDictionary]);
  Variant pairs = samples[kKeyValuePairs];
  pairs = pairs.GetKeyValuePairs();
  EXPECT_EQ(pairs, samples[kKeyValuePairs]);

  // A value held inside the Variant's own container, copied and moved out.
  vector = vector[2];
  EXPECT_EQ(vector, Variant(VariantVector{2}));
  // The source is an element of the map being replaced. Its payload has to be moved out before the
  // old map is destroyed, because that destroys the element too.
  map = std::move(map["n"]);
  EXPECT_EQ(map, Variant(VariantMap{{"x", 1}}));
  // Both entries have the key "k"; index 1 selects the second one, whose value is "dup".
  pairs = pairs.GetKeyValuePairs()[1].second;
  EXPECT_EQ(pairs, Variant("dup"));
}

// The text of type_info::name() differs between compilers, so the expected message is built from
// it at run time instead of being written out.
std::string CastErrorText(const std::type_info& type, const char* reason) {
  return std::string("Could not cast Variant to ") + type.name() + ": " +
         reason;
}

TEST(VariantErrors, WrongKindThrowsWithItsMessageAndChangesNothing) {
  // A kInt64 has the same 8-byte payload as a timestamp, so using it for GetTime shows that the
  // kind decides and not the width. For GetColor it is an integer of the wrong width.
  const Variant int64(std::int64_t{1});
  const Variant vector(VariantVector{1});
  const Variant map(VariantMap{{"a", 1}});
  // Each access takes a non-const Variant, which selects the writable overload; std::as_const
  // selects the const one. Both are listed because they are separate functions that must report
  // the same error.
  const struct {
    const char* name;
    Variant source;
    std::function<void(Variant&)> access;
    std::string message;
  } cases[] = {
      {"GetColor", int64, [](Variant& v) { v.GetColor(); },
       CastErrorText(typeid(CColor), "not a 4-byte integer")},
      {"GetColor of empty", Variant(), [](Variant& v) { v.GetColor(); },
       CastErrorText(typeid(CColor), "not a 4-byte integer")},
      {"GetTime", int64, [](Variant& v) { v.GetTime(); },
       CastErrorText(typeid(Time), "not a timestamp")},
      {"GetVector", map, [](Variant& v) { v.GetVector(); },
       CastErrorText(typeid(VariantVector), "not a vector")},
      {"const GetVector", map, [](Variant& v) { std::as_const(v).GetVector(); },
       CastErrorText(typeid(VariantVector), "not a vector")},
      {"GetDictionary", vector, [](Variant& v) { v.GetDictionary(); },
       CastErrorText(typeid(VariantMap), "not a dictionary")},
      {"const GetDictionary", vector,
       [](Variant& v) { std::as_const(v).GetDictionary(); },
       CastErrorText(typeid(VariantMap), "not a dictionary")},
      {"GetKeyValuePairs", map, [](Variant& v) { v.GetKeyValuePairs(); },
       CastErrorText(typeid(KeyValuePairs), "not key-value pairs")},
      {"const GetKeyValuePairs", map,
       [](Variant& v) { std::as_const(v).GetKeyValuePairs(); },
       CastErrorText(typeid(KeyValuePairs), "not key-value pairs")},
      {"index", map, [](Variant& v) { v[0]; },
       "Could not subscript Variant: not a vector"},
      {"const index", map, [](Variant& v) { std::as_const(v)[0]; },
       "Could not subscript Variant: not a vector"},
      {"key", vector, [](Variant& v) { v[tessel_ustring("a")]; },
       "Could not subscript Variant: not a dictionary"},
      {"const key", vector,
       [](Variant& v) { std::as_const(v)[tessel_ustring("a")]; },
       "Could not subscript Variant: not a dictionary"},
      {"HasKey", vector, [](Variant& v) { v.HasKey("a"); },
       "Could not subscript Variant: not a dictionary"},
      {"GetLength", map, [](Variant& v) { v.GetLength(); },
       "Variant does not have a length: not a vector"},
      {"GetKeys", vector, [](Variant& v) { v.GetKeys(); },
       "Could list keys: not a dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variant v = c.source;
    try {
      c.access(v);
      // ADD_FAILURE records the failure and carries on, so the checks after the try block still
      // run. Only VariantCastError is caught; another exception type would leave the test body and
      // be reported by GoogleTest.
      ADD_FAILURE() << "no exception";
    } catch (const VariantCastError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(v.GetType(), c.source.GetType());
    if (c.source.GetType() != kEmpty) {
      EXPECT_EQ(v, c.source);
    }
  }
}

TEST(VariantContainers, OutOfRangeIndexAndMissingKeyThrowAndInsertNothing) {
  Variant vector(VariantVector{1, 2});
  // For a vector of two elements these are the index just before the first, the one just past the
  // last, and the most negative value.
  for (std::int32_t index : {-1, 2, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(vector[index], std::out_of_range);
    EXPECT_THROW(std::as_const(vector)[index], std::out_of_range);
  }
  EXPECT_EQ(vector[1], Variant(2));
  EXPECT_EQ(vector.GetLength(), 2u);

  Variant map(VariantMap{{"a", 1}});
  // Keys match exactly, so "A" does not find "a".
  EXPECT_THROW(map[tessel_ustring("A")], std::out_of_range);
  EXPECT_THROW(std::as_const(map)[tessel_ustring("b")], std::out_of_range);
  // Unlike operator[] of std::map, the failed subscript on the writable Variant must not have
  // added an entry.
  EXPECT_EQ(map, Variant(VariantMap{{"a", 1}}));
  EXPECT_TRUE(map.HasKey("a"));
  EXPECT_FALSE(map.HasKey("A"));
  EXPECT_FALSE(map.HasKey("b"));
}

TEST(VariantContainers, KeysInCaseSensitiveOrderAndWritableAccess) {
  Variant map(VariantMap{{"b", 1}, {"B", 2}, {"a", 3}});
  // The order follows character codes, not insertion: B is 0x42, a is 0x61 and b is 0x62. The
  // extra parentheses stop the macro from splitting the braced list at its commas.
  EXPECT_EQ(map.GetKeys(), (std::vector<tessel_ustring>{"B", "a", "b"}));
  EXPECT_EQ(map[tessel_ustring("B")], Variant(2));
  EXPECT_EQ(Variant(VariantMap{}).GetKeys().size(), 0u);

  // The subscript returns a reference to the stored Variant, so assigning may also change the
  // kind, here from kInt32 to kString.
  map[tessel_ustring("a")] = "three";
  // This subscript belongs to std::map and inserts a missing key, while the same key through
  // Variant's own subscript would throw.
  map.GetDictionary()["c"] = 4;
  EXPECT_EQ(map,
            Variant(VariantMap{{"B", 2}, {"a", "three"}, {"b", 1}, {"c", 4}}));

  Variant vector(VariantVector{1});
  vector.GetVector().push_back("two");
  vector[0] = 1.5;
  EXPECT_EQ(vector.GetLength(), 2u);
  EXPECT_EQ(vector, Variant(VariantVector{1.5, "two"}));

  Variant pairs(KeyValuePairs{{"k", 1}});
  // Key-value pairs are a plain sequence, so a repeated key is kept as a second entry.
  pairs.GetKeyValuePairs().emplace_back("k", 2);
  EXPECT_EQ(pairs, Variant(KeyValuePairs{{"k", 1}, {"k", 2}}));
}

TEST(VariantString, GetStringForms) {
  const Variant number(5);
  EXPECT_TRUE(number.GetString().IsEmpty());
  // Both references name the one process-wide empty text, so the address remains valid after the
  // temporary Variant is gone.
  EXPECT_EQ(&number.GetString(), &Variant().GetString());
  tessel_ustring out("untouched");
  EXPECT_FALSE(number.GetString(out));
  EXPECT_EQ(out, tessel_ustring("untouched"));

  // The bytes C3 A9 are the UTF-8 form of a single accented letter, which checks that the text is
  // decoded and not taken byte by byte.
  const Variant text("caf\xC3\xA9");
  EXPECT_TRUE(text.GetString(out));
  EXPECT_EQ(out, tessel_ustring("caf\xC3\xA9"));
  // The getter hands out the text inside the holder and not a copy, so the reference lives only as
  // long as that holder.
  EXPECT_EQ(&text.GetString(), &HolderOf(text)->text_);
}

TEST(VariantCarriedValues, ColorAndTimeKeepTheirBytes) {
  // Four different bytes, so two swapped channels could not go unnoticed.
  const CColor color{0x11, 0x22, 0x33, 0x44};
  const Variant from_color(color);
  EXPECT_EQ(from_color.GetType(), kInt32);
  const std::int32_t bits = from_color.ToInt32();
  // Bytes are compared because the numeric value depends on the machine: a little-endian one reads
  // these as 0x44332211.
  EXPECT_EQ(std::memcmp(&bits, &color, 4), 0);
  EXPECT_EQ(from_color.GetColor(), color);

  const std::int32_t number = -123456789;
  CColor expected;
  // CColor has default member values and so no trivial default constructor, for which some
  // compilers warn on a raw memcpy; the cast to void* states that the byte copy is intended.
  std::memcpy(static_cast<void*>(&expected), &number, 4);
  EXPECT_EQ(Variant(number).GetColor(), expected);

  const Time time{-1234567890123LL};
  const Variant from_time(time);
  EXPECT_EQ(from_time.GetType(), kTimestamp);
  EXPECT_EQ(from_time.GetTime(), time);
  // The ticks are stored in the cell unchanged, with no scaling or shift of the epoch.
  EXPECT_EQ(ReadField<std::int64_t>(from_time, kValueOffset), time.ticks);
}

TEST(VariantEquality, Rules) {
  const double nan = std::nan("");
  // Each row also fixes a choice that a comparison of raw bytes would get wrong or leave open: NaN
  // differs from itself, 0.0 equals -0.0, a vector holding a kEmpty is unequal to its twin because
  // the elements are, and order counts for pairs but not for a map's initializer.
  const struct {
    const char* name;
    Variant a, b;
    bool equal;
  } cases[] = {
      {"empty", Variant(), Variant(), false},
      {"int32 and int64 1", Variant(1), Variant(1LL), false},
      {"int8 and int16 1", Variant(std::int8_t{1}), Variant(std::int16_t{1}),
       false},
      {"int32", Variant(1), Variant(1), true},
      {"int32 differs", Variant(1), Variant(2), false},
      {"bool", Variant(true), Variant(true), true},
      {"bool differs", Variant(true), Variant(false), false},
      {"bool and int", Variant(true), Variant(std::int8_t{1}), false},
      {"double NaN", Variant(nan), Variant(nan), false},
      {"float NaN", Variant(std::nanf("")), Variant(std::nanf("")), false},
      {"double zeros", Variant(0.0), Variant(-0.0), true},
      {"float and double", Variant(1.5f), Variant(1.5), false},
      {"float", Variant(1.5f), Variant(1.5f), true},
      {"text", Variant("abc"), Variant("abc"), true},
      {"text case", Variant("abc"), Variant("ABC"), false},
      {"text prefix", Variant("abc"), Variant("abcd"), false},
      {"time", Variant(Time{1}), Variant(Time{1}), true},
      {"time and int64", Variant(Time{1}), Variant(1LL), false},
      {"vector", Variant(VariantVector{1, "a"}), Variant(VariantVector{1, "a"}),
       true},
      {"vector element", Variant(VariantVector{1, "a"}),
       Variant(VariantVector{1, "b"}), false},
      {"vector length", Variant(VariantVector{1, "a"}),
       Variant(VariantVector{1}), false},
      {"vector of empties", Variant(VariantVector{Variant()}),
       Variant(VariantVector{Variant()}), false},
      {"map", Variant(VariantMap{{"a", 1}, {"b", 2}}),
       Variant(VariantMap{{"b", 2}, {"a", 1}}), true},
      {"map key case", Variant(VariantMap{{"a", 1}}),
       Variant(VariantMap{{"A", 1}}), false},
      {"map value", Variant(VariantMap{{"a", 1}}),
       Variant(VariantMap{{"a", 2}}), false},
      {"map size", Variant(VariantMap{{"a", 1}}),
       Variant(VariantMap{{"a", 1}, {"b", 1}}), false},
      {"pairs", Variant(KeyValuePairs{{"k", 1}, {"k", 2}}),
       Variant(KeyValuePairs{{"k", 1}, {"k", 2}}), true},
      {"pairs order", Variant(KeyValuePairs{{"k", 1}, {"k", 2}}),
       Variant(KeyValuePairs{{"k", 2}, {"k", 1}}), false},
      {"pairs key", Variant(KeyValuePairs{{"k", 1}}),
       Variant(KeyValuePairs{{"K", 1}}), false},
      {"pairs and map", Variant(KeyValuePairs{{"k", 1}}),
       Variant(VariantMap{{"k", 1}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Checked in both directions, since an unequal length or size could be noticed from one side
    // only.
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
  const Variant empty;
  // One object on both sides, so a shortcut that treated equal addresses as equal values would
  // fail here.
  EXPECT_FALSE(empty == empty);
}

TEST(DictionaryTest, SetValueStoresCopiesAndReplaces) {
  Dictionary dictionary(VariantMap{{"b", 1}});
  Variant value("x");
  dictionary.SetValue("a", value);
  // Changes the caller's Variant after it was stored; the entry "a" must still hold "x", which
  // proves that the dictionary keeps its own copy.
  value = 5;
  dictionary.SetValue("b", 2);
  // The argument refers to an entry of the map that is being changed. Inserting into a std::map
  // leaves references to its other elements valid, so "a" can still be read while "c" is added.
  dictionary.SetValue("c", dictionary.GetValues().at("a"));
  // Wrapping both maps in a Variant reuses its equality and the readable failure output above.
  EXPECT_EQ(Variant(dictionary.GetValues()),
            Variant(VariantMap{{"a", "x"}, {"b", 2}, {"c", "x"}}));
}

}  // namespace
}  // namespace utils
}  // namespace tessel
