#include "tessel/foundation/ustring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "tessel/foundation/utf8.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace utils {
namespace {

using testing::FromUnits;
using Unit = tessel_ustring::Unit;

TEST(UstringTest, ConstructsAndAssigns) {
  const std::string bytes = "Caf\xC3\xA9";
  const tessel_ustring cafe(bytes);
  EXPECT_EQ(cafe, FromUnits({'C', 'a', 'f', 0xE9}));
  EXPECT_EQ(cafe.ToUtf8(), bytes);
  EXPECT_EQ(tessel_ustring(bytes.c_str()), cafe);

  // 8-bit text stops at its NUL, a byte string keeps its NUL bytes, and
  // 16-bit text stops at its first NUL unit.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(tessel_ustring(with_nul.c_str()), tessel_ustring("a"));
  EXPECT_EQ(tessel_ustring(with_nul), FromUnits({'a', 0, 'b'}));
  EXPECT_EQ(tessel_ustring(FromUnits({'a', 0, 'b'}).CStr()),
            tessel_ustring("a"));

  // One bad sequence anywhere empties the whole result, also over old
  // content.
  tessel_ustring text("old");
  text.AssignUtf8("ab\xE2\x82", 4);
  EXPECT_TRUE(text.IsEmpty());
  text = "new";
  text = "x\xC0\xAFy";
  EXPECT_TRUE(text.IsEmpty());
  text = "new";
  text.AssignUtf8("new", 0);
  EXPECT_TRUE(text.IsEmpty());
}

TEST(UstringTest, NullPointers) {
  EXPECT_TRUE(tessel_ustring(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(tessel_ustring(static_cast<const Unit*>(nullptr)).IsEmpty());
  tessel_ustring text("keep");
  text = static_cast<const char*>(nullptr);
  EXPECT_EQ(text, tessel_ustring("keep"));
}

TEST(UstringTest, CopiesAndMoves) {
  // Long enough to live outside the string object.
  const tessel_ustring original("a text longer than any small-string buffer");
  tessel_ustring copy(original);
  EXPECT_EQ(copy, original);
  EXPECT_NE(copy.CStr(), original.CStr());

  tessel_ustring moved(std::move(copy));
  EXPECT_EQ(moved, original);
  EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move)

  tessel_ustring target("short");
  target = std::move(moved);
  EXPECT_EQ(target, original);
  EXPECT_TRUE(moved.IsEmpty());  // NOLINT(bugprone-use-after-move)

  tessel_ustring& alias = target;
  target = alias;
  EXPECT_EQ(target, original);
  target = std::move(alias);
  EXPECT_EQ(target, original);

  tessel_ustring small("ab");
  tessel_ustring small_moved(std::move(small));
  EXPECT_TRUE(small.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(small_moved, tessel_ustring("ab"));
}

TEST(UstringTest, AppendsAndEncodesUnits) {
  tessel_ustring text = FromUnits({'a', 0xD83D});
  text.Append(FromUnits({0xDE00, 0}));
  text.Append(text);
  EXPECT_EQ(text, FromUnits({'a', 0xD83D, 0xDE00, 0, 'a', 0xD83D, 0xDE00, 0}));
  // The pair that Append completed encodes as one character; NUL units stay.
  EXPECT_EQ(text.ToUtf8(),
            std::string("a\xF0\x9F\x98\x80\0a\xF0\x9F\x98\x80\0", 12));
  EXPECT_EQ(FromUnits({0xD800}).ToUtf8(), "\xED\xA0\x80");
  EXPECT_EQ(tessel_ustring("\xED\xA0\x80"), FromUnits({0xD800}));
  EXPECT_EQ(tessel_ustring().ToUtf8(), "");
}

// Texts around the length where the encoder changes its buffer, in units
// that take one to four bytes each.
TEST(UstringTest, EncodesTextsOnBothSidesOfTheShortBuffer) {
  for (const char* unit :
       {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (std::size_t n : {1, 21, 32, 63, 64, 65, 200}) {
      std::string bytes;
      for (std::size_t i = 0; i < n; ++i) bytes += unit;
      const tessel_ustring text(bytes);
      EXPECT_EQ(text.ToUtf8(), bytes) << n << " of " << unit;
    }
  }
}

struct CompareCase {
  tessel_ustring a;
  tessel_ustring b;
  int compare;
  int compare_no_case;
};

TEST(UstringTest, ComparesExactlyAndWithoutCase) {
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  const CompareCase cases[] = {
      {"a", "B", 1, -1},
      {"Key", "KEY", 1, 0},
      {"key", "KEY", 1, 0},
      {"", "", 0, 0},
      // Prefixes order first: the NUL meets a unit.
      {"ab", "abc", -1, -1},
      {"", "a", -1, -1},
      // Characters between the upper and lower letters order after letters.
      {"_x", "ax", -1, 1},
      {"[", "z", -1, 1},
      {"`", "Z", 1, 1},
      {"@", "a", -1, -1},
      // The walk ends at a NUL unit; the stored lengths do not count.
      {FromUnits({'a', 0, 'x'}), FromUnits({'A', 0, 'y'}), 1, 0},
      {FromUnits({'a', 0}), tessel_ustring("a"), 1, 0},
      // Units compare unsigned, and surrogates stop the walk unmapped.
      {FromUnits({0xFFFF}), tessel_ustring("a"), 1, 1},
      {FromUnits({0xD800, 'a'}), FromUnits({0xDC00, 'a'}), -1, -1},
      {FromUnits({'a', 0xDC00}), FromUnits({'A', 0xD800}), 1, 1},
      {FromUnits({0xD83D, 0xDE00}), FromUnits({0xE000}), -1, -1},
      {FromUnits({'b'}), FromUnits({0xD800}), -1, -1},
      // Outside ASCII the default locale maps nothing.
      {FromUnits({0xE9}), FromUnits({0xC9}), 1, 1},
      {FromUnits({0xE9}), tessel_ustring("F"), 1, 1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.a.ToUtf8() + " vs " + c.b.ToUtf8());
    EXPECT_EQ(c.a.Compare(c.b), c.compare);
    EXPECT_EQ(c.b.Compare(c.a), -c.compare);
    EXPECT_EQ(c.a.CompareNoCase(c.b), c.compare_no_case);
    EXPECT_EQ(c.b.CompareNoCase(c.a), -c.compare_no_case);
    // The fixed order, taken in this locale, gives the same.
    EXPECT_EQ(c.a.CompareNoCaseFixed(c.b), c.compare_no_case);
    EXPECT_EQ(c.b.CompareNoCaseFixed(c.a), -c.compare_no_case);
    EXPECT_EQ(c.a.EqualsNoCaseFixed(c.b), c.compare_no_case == 0);
    EXPECT_EQ(c.a < c.b, c.compare < 0);
  }
}

// The ASCII fast path of CompareNoCase gives what towupper gives.
TEST(UstringTest, CompareNoCaseFoldsAsciiLikeTowupper) {
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  for (unsigned x = 1; x < 0x80; ++x) {
    for (unsigned y = 1; y < 0x80; ++y) {
      const unsigned ux = static_cast<unsigned>(std::towupper(x));
      const unsigned uy = static_cast<unsigned>(std::towupper(y));
      const int expected = x == y ? 0 : ux == uy ? 0 : ux < uy ? -1 : 1;
      ASSERT_EQ(FromUnits({x}).CompareNoCase(FromUnits({y})), expected)
          << x << " " << y;
    }
  }
}

// CompareNoCase as the walk it is defined as: unit by unit up to the first
// NUL, every differing unit but a surrogate mapped with towupper.
int ReferenceCompareNoCase(const tessel_ustring::Units& a,
                           const tessel_ustring::Units& b) {
  auto surrogate = [](std::uint16_t u) { return u >= 0xD800 && u <= 0xDFFF; };
  auto upper = [&](std::uint16_t u) -> std::uint16_t {
    if (surrogate(u)) return u;
    const auto mapped = static_cast<std::uint32_t>(std::towupper(u));
    return mapped <= 0xFFFF ? static_cast<std::uint16_t>(mapped) : u;
  };
  for (std::size_t i = 0;; ++i) {
    const auto x = static_cast<std::uint16_t>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<std::uint16_t>(i < b.size() ? b[i] : 0);
    if (x == y) {
      if (x == 0) return 0;
      continue;
    }
    const std::uint16_t ux = upper(x);
    const std::uint16_t uy = upper(y);
    if (surrogate(x) || surrogate(y) || ux != uy) return ux < uy ? -1 : 1;
  }
}

// The comparison works on blocks of units where it can; generated pairs
// that share prefixes of every length, differ in letter case, hold NUL units
// and non-ASCII units at every place of a block give what the walk gives.
TEST(UstringTest, CompareNoCaseAgreesWithTheWalkOnGeneratedPairs) {
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  const unsigned alphabet[] = {'a',    'A',    'q',    'Q',    'z',   'Z',
                               '_',    '[',    '`',    '@',    '{',   '1',
                               ' ',    0,      0x7F,   0x80,   0xE9,  0xC9,
                               0xD800, 0xDC00, 0xDBFF, 0xE000, 0xFFFF};
  const std::size_t letters = 12;  // the first entries: ASCII, no NUL
  std::mt19937 random(20240612);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  auto flip_case = [](Unit u) {
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
               ? static_cast<Unit>(u ^ 0x20)
               : u;
  };
  int equal = 0;
  for (int round = 0; round < 100000; ++round) {
    tessel_ustring::Units a(pick(14), 0);
    // Mostly letters, so that long runs compare equal or equal but for case.
    for (Unit& u : a) {
      u = static_cast<Unit>(
          alphabet[pick(4) != 0 ? pick(letters) : pick(std::size(alphabet))]);
    }
    tessel_ustring::Units b = a;
    switch (pick(4)) {
      case 0:  // another letter case
        for (Unit& u : b) u = pick(2) != 0 ? flip_case(u) : u;
        break;
      case 1:  // one unit changed
        if (!b.empty()) {
          b[pick(b.size())] =
              static_cast<Unit>(alphabet[pick(std::size(alphabet))]);
        }
        break;
      case 2:  // cut or extended
        if (pick(2) != 0 && !b.empty()) {
          b.resize(pick(b.size()));
        } else {
          b.push_back(static_cast<Unit>(alphabet[pick(letters)]));
        }
        break;
      default:  // unrelated
        b.assign(pick(14), 0);
        for (Unit& u : b) {
          u = static_cast<Unit>(alphabet[pick(std::size(alphabet))]);
        }
        break;
    }
    const int expected = ReferenceCompareNoCase(a, b);
    if (expected == 0) ++equal;
    ASSERT_EQ(tessel_ustring(a).CompareNoCase(tessel_ustring(b)), expected)
        << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
    ASSERT_EQ(tessel_ustring(b).CompareNoCase(tessel_ustring(a)), -expected);
    ASSERT_EQ(tessel_ustring(a).CompareNoCaseFixed(tessel_ustring(b)),
              expected);
    ASSERT_EQ(tessel_ustring(a).EqualsNoCaseFixed(tessel_ustring(b)),
              expected == 0);
  }
  EXPECT_GT(equal, 10000);
}

// Decoding takes ASCII texts and ASCII prefixes without the codec; the
// result is what the codec's two passes give, into a fresh string, one with
// room to spare and one too small.
TEST(UstringTest, AssignUtf8AgreesWithTheCodec) {
  const std::string pieces[] = {"a",
                                "Z",
                                "~",
                                std::string(1, '\0'),
                                "\x7F",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xED\xA0\x80",
                                "\xFF",
                                "\xC0\xAF",
                                "\xE2\x82"};
  const std::size_t ascii_pieces = 5;
  std::mt19937 random(20240613);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  int ascii = 0;
  int rejected = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const std::size_t prefix = pick(40);
    for (std::size_t i = 0; i < prefix; ++i)
      bytes += pieces[pick(ascii_pieces)];
    if (pick(2) != 0) {
      for (std::size_t i = pick(4); i > 0; --i) {
        bytes += pieces[pick(std::size(pieces))];
      }
      for (std::size_t i = pick(12); i > 0; --i) {
        bytes += pieces[pick(ascii_pieces)];
      }
    }
    tessel_ustring::Units expected;
    const std::ptrdiff_t count = Utf8ToUtf16Length(bytes.data(), bytes.size());
    if (count > 0) {
      expected.resize(static_cast<std::size_t>(count));
      Utf8ToUtf16(bytes.data(), bytes.size(), &expected[0]);
    }
    if (count < 0) ++rejected;
    if (count == static_cast<std::ptrdiff_t>(bytes.size())) ++ascii;
    tessel_ustring fresh;
    tessel_ustring roomy(std::string(64, 'r'));
    tessel_ustring small("s");
    for (tessel_ustring* target : {&fresh, &roomy, &small}) {
      target->AssignUtf8(bytes.data(), bytes.size());
      ASSERT_EQ(target->GetUnits(), expected)
          << ::testing::PrintToString(bytes);
      ASSERT_EQ(target->CStr()[target->Length()], Unit(0));
    }
  }
  EXPECT_GT(ascii, 5000);
  EXPECT_GT(rejected, 1000);
}

// A locale that the host selects changes the mapping outside ASCII.
TEST(UstringTest, CompareNoCaseFollowsTheLocale) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  const char* selected = nullptr;
  for (const char* name :
       {"C.UTF-8", "C.utf8", "en_US.UTF-8", "English_United States.1252"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr &&
        std::towupper(0xE9) == 0xC9) {
      selected = name;
      break;
    }
  }
  if (selected == nullptr) {
    std::setlocale(LC_CTYPE, saved.c_str());
    GTEST_SKIP() << "no locale that maps U+00E9";
  }
  const int folded =
      FromUnits({'x', 0xE9}).CompareNoCase(FromUnits({'X', 0xC9}));
  const int surrogate = FromUnits({0xD800}).CompareNoCase(FromUnits({0xDC00}));
  std::setlocale(LC_CTYPE, saved.c_str());
  EXPECT_EQ(folded, 0) << selected;
  EXPECT_EQ(surrogate, -1) << selected;
  EXPECT_EQ(FromUnits({0xE9}).CompareNoCase(FromUnits({0xC9})), 1);
}

TEST(UstringTest, RewritesInsertsToPositionalConversions) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%1", "%1$s"},
      {"%1!d!", "%1$d"},
      {"%1!.2f! and %2", "%1$.2f and %2$s"},
      {"%2 of %3", "%2$s of %3$s"},
      {"%9.", "%9$s."},
      {"%1.x", "%1$s.x"},
      {"%1.5f", "%1.5f"},
      {"%1!d", "%1$d"},
      // An insert followed by % is copied, and the % starts nothing.
      {"%1%2", "%1%2"},
      {"%12", "%12"},
      {"%1d", "%1d"},
      {"%0 %%1 %a", "%0 %%1 %a"},
      {"value%d %lf %10d", "value%d %lf %10d"},
      {"100%", "100%"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tessel_ustring::ToPositionalFormat(c.in).ToUtf8(), c.out) << c.in;
  }
}

std::string Formatted(tessel_ustring format, ...) {
  tessel_ustring out("unchanged");
  va_list args;
  va_start(args, format);
  out.FormatV(tessel_ustring::ToPositionalFormat(format), args);
  va_end(args);
  return out.ToUtf8();
}

TEST(UstringTest, Formats) {
  const tessel_ustring name("name");
  const tessel_ustring wide("\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(Formatted("value%d", 12), "value12");
  EXPECT_EQ(Formatted("%lf", 0.5), "0.500000");
  EXPECT_EQ(Formatted("%lf", 1e20), "100000000000000000000.000000");
  EXPECT_EQ(Formatted("Software\\Brixel\\Brixel 20%d", 23),
            "Software\\Brixel\\Brixel 2023");
  EXPECT_EQ(Formatted("[%6.2s|%-5s|%s]", name.CStr(), name.CStr(), wide.CStr()),
            "[    na|name |\xC3\xA9\xF0\x9F\x98\x80]");
  EXPECT_EQ(Formatted("%1$d-%2$s-%1$d", 7, name.CStr()), "7-name-7");
  EXPECT_EQ(Formatted("%2 of %1", name.CStr(), wide.CStr()),
            "\xC3\xA9\xF0\x9F\x98\x80 of name");
  EXPECT_EQ(Formatted("%1!d!/%2!.1lf!", 5, 2.25), "5/2.2");
  // Every argument type is read from the list as its own type.
  EXPECT_EQ(
      Formatted("%hhd %hu %ld %lld %zu %jd %td %c %Lg %p", 300, 65537, -5L,
                -6LL, std::size_t{7}, std::intmax_t{8}, std::ptrdiff_t{9},
                0x20AC, 1.5L, static_cast<void*>(nullptr)),
      "44 1 -5 -6 7 8 9 \xE2\x82\xAC 1.5 0");
  // The result ends at a NUL that %c writes.
  EXPECT_EQ(Formatted("ab%cd", 0), "ab");
  // A format that is not accepted empties the string.
  EXPECT_EQ(Formatted("%y", 1), "");
  EXPECT_EQ(Formatted("%d %1$d", 1), "");
}

TEST(UstringTest, FormatKeepsContentForAnEmptyFormat) {
  tessel_ustring text("old");
  text.Format("");
  EXPECT_EQ(text, tessel_ustring("old"));
  text.Format("%d", 5);
  EXPECT_EQ(text, tessel_ustring("5"));
  // The receiver may be an argument of its own format.
  text.Format("<%s>", text.CStr());
  EXPECT_EQ(text, tessel_ustring("<5>"));
}

TEST(UstringTest, RaisesStringTooLong) {
  tessel_ustring text("old");
  try {
    text.Format("%2147483647d%2147483647d", 1, 2);
    FAIL() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "string too long");
  }
  EXPECT_EQ(text, tessel_ustring("old"));
}

}  // namespace
}  // namespace utils
}  // namespace tessel
