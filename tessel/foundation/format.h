// The printf engine behind tessel_ustring::Format and FormatV.
//
// The engine parses printf conversions itself and renders them the same on
// every platform: numbers go through the C library's narrow snprintf one
// conversion at a time (the narrow conversions agree across the C libraries
// we build with, except where noted below); text, characters, widths and
// precisions of text are rendered here.
//
// Accepted conversions: %[flags][width][.precision][length]conversion with
//   flags      - + space # 0
//   width      digits or * (an int argument; negative means the - flag)
//   precision  . followed by digits or * (an int argument; negative means
//              none)
//   length     hh h l ll z j t L
//   conversion d i u o x X (integers), f F e E g G a A (floating point),
//              c (an int, written as one 16-bit unit, its low 16 bits),
//              s (NUL-terminated 16-bit text; a null pointer writes
//              "(null)"), p (the address as %#llx would write it), %%.
// Conversions are either all unnumbered or all numbered: %2$d takes the
// second argument, and a * of a numbered conversion must be numbered too
// (%1$*2$d). Every argument from 1 to the highest number must be used, each
// with one type, and numbers go up to kMaxFormatArguments.
//
// The + and space flags act on signed conversions only: on u o x X c s they
// are accepted and change nothing, as the C libraries print them.
//
// Rejected (the whole format fails): an unknown conversion or %n, a length
// modifier that does not fit its conversion (only none and l for c and s,
// none for p, none, l or L for floating point, no L for integers), a flag
// that C leaves undefined for its conversion (# on d i u c s p, 0 on c s p),
// + and space on p (whose rendering the C libraries do not share), a
// precision on c or p, a % with anything between it and the closing % of %%,
// a % at the end, mixed numbered and unnumbered conversions, a width or
// precision above INT_MAX, and any argument the source cannot give as the
// type the conversion needs.
//
// Two renderings are settled here because the C libraries differ: a NaN is
// written with its sign like an infinity ("-nan"), and %#.0o of 0 writes "0".
#ifndef TESSEL_FOUNDATION_FORMAT_H_
#define TESSEL_FOUNDATION_FORMAT_H_

#include <cstdarg>
#include <cstddef>
#include <vector>

#include "tessel/foundation/ustring.h"

namespace tessel {
namespace utils {

// The highest argument number of a numbered conversion.
constexpr std::size_t kMaxFormatArguments = 128;

// The C type that a conversion reads from the arguments.
enum class FormatArgKind : unsigned char {
  kInt,  // int: %d %i %c, also %hd %hhd %hu %hhu and the * of width/precision
  kUnsigned,          // unsigned int: %u %o %x %X
  kLong,              // long: %ld %li
  kUnsignedLong,      // unsigned long: %lu %lo %lx %lX
  kLongLong,          // long long: %lld %lli
  kUnsignedLongLong,  // unsigned long long: %llu %llo %llx %llX
  kSignedSize,        // the signed type of std::size_t: %zd %zi
  kSize,              // std::size_t: %zu %zo %zx %zX
  kIntMax,            // std::intmax_t: %jd %ji
  kUnsignedIntMax,    // std::uintmax_t: %ju %jo %jx %jX
  kPtrDiff,           // std::ptrdiff_t: %td %ti
  kUnsignedPtrDiff,   // the unsigned type of std::ptrdiff_t: %tu %to %tx %tX
  kDouble,            // double: %f %e %g %a and their l forms
  kLongDouble,        // long double: %Lf %Le %Lg %La
  kText,              // const tessel_ustring::Unit*: %s %ls
  kPointer,           // const void*: %p
};

// One argument value. Signed integer kinds live in `integer`, unsigned ones
// in `unsigned_integer`, both converted from the argument's own type.
struct FormatArg {
  FormatArgKind kind = FormatArgKind::kInt;
  long long integer = 0;
  unsigned long long unsigned_integer = 0;
  double real = 0;
  long double long_real = 0;
  const tessel_ustring::Unit* text = nullptr;
  const void* pointer = nullptr;

  static FormatArg Int(int value);
  static FormatArg Unsigned(unsigned value);
  static FormatArg LongLong(long long value);
  static FormatArg UnsignedLongLong(unsigned long long value);
  static FormatArg Size(std::size_t value);
  static FormatArg Double(double value);
  static FormatArg LongDouble(long double value);
  static FormatArg Text(const tessel_ustring::Unit* value);
  static FormatArg Pointer(const void* value);
};

// Where the engine takes its arguments from, in argument order.
class FormatArgSource {
 public:
  virtual ~FormatArgSource() = default;
  // Reads the next argument as `kind` into `*arg`. Returns false when there
  // is no next argument of that kind; the engine then fails the format.
  virtual bool Next(FormatArgKind kind, FormatArg* arg) = 0;
};

// Arguments of a started va_list. The caller vouches that they match the
// format, as with printf.
class VaListArgSource : public FormatArgSource {
 public:
  explicit VaListArgSource(va_list args);
  ~VaListArgSource() override;
  VaListArgSource(const VaListArgSource&) = delete;
  VaListArgSource& operator=(const VaListArgSource&) = delete;

  bool Next(FormatArgKind kind, FormatArg* arg) override;

 private:
  va_list args_;
};

// A fixed array of arguments, checked: asking for more arguments than it
// holds, or for an argument as another kind than it holds, fails. Text and
// pointer arguments must stay valid while the engine runs.
class ArrayArgSource : public FormatArgSource {
 public:
  explicit ArrayArgSource(std::vector<FormatArg> args)
      : args_(std::move(args)) {}

  bool Next(FormatArgKind kind, FormatArg* arg) override;

 private:
  std::vector<FormatArg> args_;
  std::size_t next_ = 0;
};

enum class FormatStatus {
  kOk,
  kInvalid,  // the format or the arguments were rejected; see above
  kTooLong,  // the output, a width or a number's precision exceeds max_units
};

// Appends `format` applied to `args` to `*out`. The format is `length` units
// or ends at its first NUL unit, whichever comes first. The whole format is
// parsed and all its arguments are read before anything is written; on any
// status other than kOk `*out` may hold part of the output, and the caller
// discards it. Output beyond `max_units` units fails with kTooLong, and so
// does a width, or a precision of a number, above it; the widths and the
// digits that integer precisions demand are checked before anything is
// written.
FormatStatus FormatUnits(const tessel_ustring::Unit* format, std::size_t length,
                         FormatArgSource& args, std::size_t max_units,
                         tessel_ustring::Units* out);

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_FOUNDATION_FORMAT_H_
