/*
 * Checks the printf engine by running formats through FormatUnits and comparing the result, as
 * UTF-8, with expected text. Tables of cases go to FormatWith, which builds the argument source
 * and turns a failure status into a marker string, so output and errors compare alike. One test
 * takes its expected text from the C library through Narrow, and another from swprintf under a
 * changed locale, which it must put back because the locale belongs to the whole process. The test
 * of where a format ends calls FormatUnits itself, as it needs an embedded NUL and buffers without
 * a terminator.
 */
#include "tessel/foundation/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tessel/foundation/utf8.h"

namespace tessel {
namespace utils {
namespace {

using Unit = tessel_ustring::Unit;
using Units = tessel_ustring::Units;

// Text arguments point into this string, so it has to outlive the calls; kAbcdef.CStr() + 4 serves
// as the text "ef".
const tessel_ustring kAbcdef("abcdef");
// Four units, since U+1F600 takes a surrogate pair: a width of 5 adds one space, and a precision
// of 2 cuts the pair in half.
const tessel_ustring kWide("\xC3\xA9\xF0\x9F\x98\x80!");  // U+00E9 U+1F600 !

// Formats a UTF-8 format with a checked argument array. The output, as
// UTF-8, or "<invalid>" / "<too long>".
std::string FormatWith(const char* format, std::vector<FormatArg> args,
                       std::size_t max_units = kMaxStringLength) {
  const tessel_ustring f(format);
  ArrayArgSource source(std::move(args));
  Units out;
  // On a failure `out` may hold part of the output; it is dropped and the marker alone is
  // returned.
  switch (FormatUnits(f.CStr(), f.Length(), source, max_units, &out)) {
    case FormatStatus::kInvalid:
      return "<invalid>";
    case FormatStatus::kTooLong:
      return "<too long>";
    case FormatStatus::kOk:
      break;
  }
  return tessel_ustring(std::move(out)).ToUtf8();
}

// One row of a table. `args` follow the order in which the format takes them, so a * width or
// precision comes before its value.
struct Case {
  const char* format;
  std::vector<FormatArg> args;
  std::string expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing format by its
// text.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(FormatWith(c.format, c.args), c.expected)
        << "format: " << c.format;
  }
}

using A = FormatArg;

// The length modifiers cut the value down: 300 as %hhd is 300 - 256 = 44, and 70000 as %hd is
// 70000 - 65536 = 4464. A precision of 0 prints nothing for 0, except under %#o, which must show
// one 0. A width argument of -4 means the - flag with width 4, and a precision argument of -1
// means no precision. The null pointer gives a bare "0" because # puts no 0x before a zero.
TEST(FormatTest, Integers) {
  RunCases({
      {"value%d", {A::Int(12)}, "value12"},
      {"Software\\Brixel\\Brixel 20%d",
       {A::Int(23)},
       "Software\\Brixel\\Brixel 2023"},
      {"[%5d|%-5d|%05d|%+d|% d]",
       {A::Int(42), A::Int(42), A::Int(-42), A::Int(7), A::Int(7)},
       "[   42|42   |-0042|+7| 7]"},
      {"[%.3d|%.0d|%8.3i]",
       {A::Int(5), A::Int(0), A::Int(-5)},
       "[005||    -005]"},
      {"%d %d", {A::Int(INT_MIN), A::Int(INT_MAX)}, "-2147483648 2147483647"},
      {"%hhd %hd %hhu %hu",
       {A::Int(300), A::Int(70000), A::Unsigned(300), A::Unsigned(70000)},
       "44 4464 44 4464"},
      {"%u %o %x %X",
       {A::Unsigned(4294967295u), A::Unsigned(8), A::Unsigned(255),
        A::Unsigned(255)},
       "4294967295 10 ff FF"},
      {"[%#o|%#.0o|%#x|%#X|%#x]",
       {A::Unsigned(8), A::Unsigned(0), A::Unsigned(255), A::Unsigned(255),
        A::Unsigned(0)},
       "[010|0|0xff|0XFF|0]"},
      {"%lld %llu",
       {A::LongLong(LLONG_MIN), A::UnsignedLongLong(ULLONG_MAX)},
       "-9223372036854775808 18446744073709551615"},
      {"%zu %zx", {A::Size(7), A::Size(255)}, "7 ff"},
      {"[%*d|%-*d|%*d]",
       {A::Int(4), A::Int(1), A::Int(4), A::Int(2), A::Int(-4), A::Int(3)},
       "[   1|2   |3   ]"},
      {"[%.*d|%.*d]", {A::Int(3), A::Int(7), A::Int(-1), A::Int(7)}, "[007|7]"},
      {"100%% %d%%", {A::Int(5)}, "100% 5%"},
      {"%p %p",
       {A::Pointer(nullptr), A::Pointer(reinterpret_cast<void*>(0x1234))},
       "0 0x1234"},
  });
}

// 2.675 is stored slightly below its decimal value and so gives 2.67, while the exact ties 2.5 and
// 3.5 round to even, 2 and 4. 1e4000L needs a long double with a wider exponent range than double,
// which ends near 1.8e308. The NaN row fixes the sign and the padding: the renderer prints an
// infinity of the same sign and then replaces its letters, so "  -inf" becomes "  -nan".
TEST(FormatTest, FloatingPoint) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RunCases({
      {"%lf", {A::Double(0.5)}, "0.500000"},
      {"%lf", {A::Double(1e20)}, "100000000000000000000.000000"},
      {"%f %.2f %.0f %.0f",
       {A::Double(-0.0), A::Double(2.675), A::Double(2.5), A::Double(3.5)},
       "-0.000000 2.67 2 4"},
      {"[%10.3f|%-10.1e|%+010.2f]",
       {A::Double(3.14159), A::Double(31415.9), A::Double(-1.5)},
       "[     3.142|3.1e+04   |-000001.50]"},
      {"%e %E %g %G %g",
       {A::Double(1e-5), A::Double(1e-5), A::Double(1e-5), A::Double(1e20),
        A::Double(100000)},
       "1.000000e-05 1.000000E-05 1e-05 1E+20 100000"},
      {"%.17g %#g %#.0e",
       {A::Double(0.1), A::Double(1.0), A::Double(3.0)},
       "0.10000000000000001 1.00000 3.e+00"},
      {"%a %A %.3a",
       {A::Double(1.0), A::Double(0.1), A::Double(255.5)},
       "0x1p+0 0X1.999999999999AP-4 0x1.ff0p+7"},
      {"%Lf %Le",
       {A::LongDouble(0.25L), A::LongDouble(1e4000L)},
       "0.250000 1.000000e+4000"},
      {"[%f|%F|%5.1f|%-6e|%+g]",
       {A::Double(inf), A::Double(inf), A::Double(-inf), A::Double(inf),
        A::Double(inf)},
       "[inf|INF| -inf|inf   |+inf]"},
      {"[%f|%F|%6f|%Lf]",
       {A::Double(nan), A::Double(-nan), A::Double(-nan),
        A::LongDouble(-std::numeric_limits<long double>::quiet_NaN())},
       "[nan|-NAN|  -nan|-nan]"},
  });
}

TEST(FormatTest, TextAndCharacters) {
  // An empty text differs from a null pointer: it is padded to "   ", while null prints as
  // "(null)".
  const tessel_ustring empty;
  RunCases({
      {"<%s>", {A::Text(kAbcdef.CStr())}, "<abcdef>"},
      {"[%8.3s|%-8s|%.0s|%2s]",
       {A::Text(kAbcdef.CStr()), A::Text(kAbcdef.CStr()),
        A::Text(kAbcdef.CStr()), A::Text(kAbcdef.CStr())},
       "[     abc|abcdef  ||abcdef]"},
      {"[%*s|%-*s|%.*s]",
       {A::Int(-4), A::Text(kAbcdef.CStr() + 4), A::Int(3),
        A::Text(kAbcdef.CStr() + 5), A::Int(2), A::Text(kAbcdef.CStr())},
       "[ef  |f  |ab]"},
      // Widths and precisions count units, so a pair counts two.
      {"[%5s|%.2s|%ls]",
       {A::Text(kWide.CStr()), A::Text(kWide.CStr()), A::Text(kWide.CStr())},
       "[ "
       "\xC3\xA9\xF0\x9F\x98\x80!|\xC3\xA9\xED\xA0\xBD|"
       "\xC3\xA9\xF0\x9F\x98\x80!]"},
      {"[%s|%3s]", {A::Text(nullptr), A::Text(empty.CStr())}, "[(null)|   ]"},
      {"[%c|%3c|%-3c|%lc]",
       {A::Int('x'), A::Int(0xE9), A::Int('y'), A::Int(0x20AC)},
       "[x|  \xC3\xA9|y  |\xE2\x82\xAC]"},
  });
}

// The number before $ picks the argument, which may be used again or out of order. In %1$*2$d
// argument 1 is the value and argument 2, here 3, is the width, giving "  1"; in %3$.*2$f the same
// 3 is the precision, giving 0.500.
TEST(FormatTest, NumberedArguments) {
  RunCases({
      {"%1$d", {A::Int(7)}, "7"},
      {"%2$s %1$d", {A::Int(5), A::Text(kAbcdef.CStr())}, "abcdef 5"},
      {"%1$d-%1$d-%2$x", {A::Int(9), A::Unsigned(255)}, "9-9-ff"},
      {"[%1$*2$d|%1$-*2$d|%3$.*2$f]",
       {A::Int(1), A::Int(3), A::Double(0.5)},
       "[  1|1  |0.500]"},
      {"%1$d%%", {A::Int(50)}, "50%"},
  });
}

// The C library's narrow rendering of one conversion. On Windows that is the
// system C runtime's: mingw's own printf, which std::snprintf is there,
// gives the space flag an effect on %u (" 42"), unlike C and every other C
// library we build with.
template <typename T>
std::string Narrow(const std::string& format, T value) {
  // T must be the type that the conversion reads, because the value goes through a variable
  // argument list unchecked.
  char buffer[128] = {};
#if defined(__MINGW32__)
  // _snprintf writes no terminator when the output fills the size it was given; the spared last
  // byte stays 0 from the initializer.
  const int n = _snprintf(buffer, sizeof buffer - 1, format.c_str(), value);
#else
  const int n = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
#endif
  // `n` counts the full rendering even where snprintf cuts it, so formats must stay within the
  // buffer. The longest one used here is 18 characters, 0xffffffff00000001.
  return n < 0 ? "<snprintf failed>" : std::string(buffer, n);
}

// + and space act on signed conversions only; elsewhere they are accepted
// and change nothing, which is what the C library prints.
TEST(FormatTest, PlusAndSpaceChangeNothingOnUnsignedCharacterAndText) {
  // The sets vary the order of the flags as well, and the loops below join the parts into formats
  // such as "%-+ #08.2x".
  const char* const flag_sets[] = {"+", " ", "+ ", " +", "+-", "-+ "};
  const char* const number_extras[] = {"", "0", "#", "#0"};
  const char* const amounts[] = {"", "6", ".3", "8.2"};
  // 0 is here because # and a precision treat it specially; the last value has all 32 bits set.
  const unsigned values[] = {0, 42, 4294967295u};
  for (const char* flags : flag_sets) {
    for (const char* extra : number_extras) {
      for (const char* amount : amounts) {
        for (const char* conversion : {"u", "o", "x", "X", "llx"}) {
          const std::string format =
              std::string("%") + flags + extra + amount + conversion;
          // The engine refuses %#u outright, as the test of rejected formats checks, so there is
          // no output to compare.
          if (std::strchr(extra, '#') != nullptr && conversion[0] == 'u') {
            continue;  // # is undefined on u
          }
#if defined(__MINGW32__)
          // The Windows C runtime keeps the 0 flag beside a precision, where
          // C ignores it (and the engine does, on every platform).
          if (std::strchr(extra, '0') != nullptr &&
              std::strchr(amount, '.') != nullptr) {
            continue;
          }
#endif
          for (const unsigned value : values) {
            // The llx value has bits above the low 32, unless `value` is 0: 42 becomes
            // 0x2a00000001, which would print as 1 if it were cut to 32 bits. The largest,
            // 0xffffffff00000001, still fits in 64 bits.
            const bool wide = conversion[0] == 'l';
            const std::string expected =
                wide ? Narrow(format, 0x100000000ull * value + 1)
                     : Narrow(format, value);
            const FormatArg arg =
                wide ? A::UnsignedLongLong(0x100000000ull * value + 1)
                     : A::Unsigned(value);
            EXPECT_EQ(FormatWith(format.c_str(), {arg}), expected)
                << "format: " << format << " value " << value;
          }
        }
      }
    }
    // "-4" after a set that already has - repeats the flag, as in "%+--4c", which must be
    // accepted.
    for (const char* amount : {"", "4", "-4"}) {
      const std::string format = std::string("%") + flags + amount + "c";
      EXPECT_EQ(FormatWith(format.c_str(), {A::Int('x')}), Narrow(format, 'x'))
          << "format: " << format;
    }
    // The text is ASCII, so the C library's bytes and the engine's units count the same: "9.4"
    // gives five spaces and "abcd" when there is no - flag.
    for (const char* amount : {"", "9", "-9", ".2", "9.4"}) {
      const std::string format = std::string("%") + flags + amount + "s";
      EXPECT_EQ(FormatWith(format.c_str(), {A::Text(kAbcdef.CStr())}),
                Narrow(format, "abcdef"))
          << "format: " << format;
    }
  }
  // Signed conversions keep their sign flags.
  EXPECT_EQ(FormatWith("[%+u|%+d|% u|% d]",
                       {A::Unsigned(5), A::Int(5), A::Unsigned(5), A::Int(5)}),
            "[5|+5|5| 5]");
}

// The rows cover bad syntax, flags or lengths that do not suit the conversion, amounts above
// INT_MAX such as 3000000000, and arguments of the wrong kind or number. Kinds match strictly: %u
// refuses an Int and %ld refuses a LongLong. Mixing numbered and plain conversions fails in either
// order, and so does using one argument as two kinds.
TEST(FormatTest, RejectsFormatsAndArgumentsThatDoNotFit) {
  const std::vector<Case> cases = {
      // Malformed conversions.
      {"%", {}, ""},
      {"abc%", {}, ""},
      {"%y", {}, ""},
      {"%n", {A::Pointer(nullptr)}, ""},
      {"%5%", {}, ""},
      {"%ls%", {A::Text(kAbcdef.CStr())}, ""},
      {"%Ld", {A::LongLong(1)}, ""},
      {"%hf", {A::Double(1)}, ""},
      {"%hs", {A::Text(kAbcdef.CStr())}, ""},
      {"%lp", {A::Pointer(nullptr)}, ""},
      {"%#d", {A::Int(1)}, ""},
      {"%#u", {A::Unsigned(1)}, ""},
      {"%05s", {A::Text(kAbcdef.CStr())}, ""},
      {"%+#s", {A::Text(kAbcdef.CStr())}, ""},
      {"% 0c", {A::Int('x')}, ""},
      {"%+p", {A::Pointer(nullptr)}, ""},
      {"% p", {A::Pointer(nullptr)}, ""},
      {"%.2c", {A::Int('x')}, ""},
      {"%3000000000d", {A::Int(1)}, ""},
      {"%.3000000000f", {A::Double(1)}, ""},
      {"%'d", {A::Int(1)}, ""},
      {"%I64d", {A::LongLong(1)}, ""},
      {"%\xC3\xA9", {}, ""},
      // Numbered arguments.
      {"%d %1$d", {A::Int(1), A::Int(2)}, ""},
      {"%1$d %d", {A::Int(1), A::Int(2)}, ""},
      {"%2$d", {A::Int(1), A::Int(2)}, ""},
      {"%1$d %1$s", {A::Int(1)}, ""},
      {"%1$*d", {A::Int(1), A::Int(2)}, ""},
      {"%129$d", {}, ""},
      {"%99999999999$d", {}, ""},
      // Arguments that the array does not hold.
      {"%d", {}, ""},
      {"%d %d", {A::Int(1)}, ""},
      {"%*d", {A::Int(1)}, ""},
      {"%d", {A::Double(1)}, ""},
      {"%lf", {A::Int(1)}, ""},
      {"%s", {A::Int(1)}, ""},
      {"%u", {A::Int(1)}, ""},
      {"%ld", {A::LongLong(1)}, ""},
      {"%3$d", {A::Int(1), A::Int(2)}, ""},
  };
  // The loop compares with the marker directly, so the empty `expected` fields of the table are
  // not read.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatWith(c.format, c.args), "<invalid>")
        << "format: " << c.format;
  }
}

TEST(FormatTest, FormatEndsAtNulOrLength) {
  // The NUL ends the format: the conversion after it is never parsed.
  const tessel_ustring with_nul(std::string("ab\0%d", 5));
  // With no arguments to give, parsing the %d after the NUL would fail, so kOk shows that the
  // parser stopped there.
  ArrayArgSource none({});
  Units out;
  ASSERT_EQ(FormatUnits(with_nul.CStr(), with_nul.Length(), none,
                        kMaxStringLength, &out),
            FormatStatus::kOk);
  EXPECT_EQ(tessel_ustring(out), tessel_ustring("ab"));

  // A format of exactly `length` units with no NUL after it is read no
  // further (AddressSanitizer reports a read past the allocation).
  for (const char* text : {"%", "%1$", "%*", "%.", "%l", "%1$*2", "x%5"}) {
    const tessel_ustring f(text);
    // The array holds exactly the format's units, without the terminator that CStr() would have
    // supplied.
    std::unique_ptr<Unit[]> exact(new Unit[f.Length()]);
    std::copy(f.CStr(), f.CStr() + f.Length(), exact.get());
    // Two Int arguments are at hand, so that "%*" and "%1$*2" fail for their syntax and not for
    // want of an argument.
    ArrayArgSource args({A::Int(1), A::Int(1)});
    Units ignored;
    EXPECT_EQ(
        FormatUnits(exact.get(), f.Length(), args, kMaxStringLength, &ignored),
        FormatStatus::kInvalid)
        << text;
  }
}

// The limit is met at different stages. Widths and integer precisions are added up before
// rendering, while the two six-unit texts under a limit of 11 fail only when the second is
// appended. %.99g of 1 would print just "1", but a number's precision above the limit is refused
// by itself. A width argument of INT_MIN turns into 2147483648, one more than INT_MAX.
TEST(FormatTest, LimitsTheOutput) {
  const std::vector<std::pair<Case, std::size_t>> cases = {
      {{"abcdef", {}, "abcdef"}, 6},
      {{"abcdefg", {}, "<too long>"}, 6},
      {{"%6d", {A::Int(1)}, "     1"}, 6},
      {{"%7d", {A::Int(1)}, "<too long>"}, 6},
      {{"%.7d", {A::Int(1)}, "<too long>"}, 6},
      {{"%.7f", {A::Double(1)}, "<too long>"}, 6},
      {{"%.99g", {A::Double(1)}, "<too long>"}, 6},
      {{"%*s", {A::Int(7), A::Text(kAbcdef.CStr())}, "<too long>"}, 6},
      {{"%s%s",
        {A::Text(kAbcdef.CStr()), A::Text(kAbcdef.CStr())},
        "<too long>"},
       11},
      {{"%d", {A::Int(-1234567)}, "<too long>"}, 6},
      {{"%*d", {A::Int(INT_MIN), A::Int(1)}, "<too long>"}, kMaxStringLength},
      // The widths are counted before anything is rendered.
      {{"%2147483647d%2147483647d", {A::Int(1), A::Int(2)}, "<too long>"},
       kMaxStringLength},
  };
  for (const auto& [c, max_units] : cases) {
    EXPECT_EQ(FormatWith(c.format, c.args, max_units), c.expected)
        << "format: " << c.format << " limit " << max_units;
  }
}

// In a locale whose decimal point lies outside ASCII, a number reads as the
// wide printf writes it: the point is one unit, not its bytes one by one.
TEST(FormatTest, ALocalesDecimalPointOutsideAsciiIsOneUnit) {
  // Copied into a string because the next setlocale call may overwrite the text that this one
  // returns.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
  if (std::setlocale(LC_ALL, "ps_AF.UTF-8") == nullptr) {
    GTEST_SKIP() << "the locale ps_AF.UTF-8 is not installed";
  }
  wchar_t wide[64];
  const int n = std::swprintf(wide, 64, L"%.2lf and %lf", 2.25, -0.5);
  Units expected;
  // If swprintf fails, `n` is negative and `expected` stays empty, which the comparison below then
  // reports.
  for (int i = 0; i < n; ++i) expected.push_back(static_cast<Unit>(wide[i]));
  const std::string text =
      FormatWith("%.2lf and %lf", {A::Double(2.25), A::Double(-0.5)});
  // Both renderings come before this line, since they read the decimal point from the locale in
  // force.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, tessel_ustring(expected).ToUtf8());
  // Without this check, a locale that used a plain '.' would pass the comparison above without the
  // decoding of a point outside ASCII being tried.
  EXPECT_EQ(text.find('.'), std::string::npos);  // the locale's own point
}

}  // namespace
}  // namespace utils
}  // namespace tessel
