// The printf engine's entry point and its argument sources. The format is
// parsed whole (format_parser.cc), every argument is read as the kind its
// slot needs, and only then are the pieces rendered (format_renderer.cc).
#include "tessel/foundation/format.h"

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessel/foundation/format_parser.h"
#include "tessel/foundation/format_renderer.h"

namespace tessel {
namespace utils {
namespace {

using Unit = tessel_ustring::Unit;
using Units = tessel_ustring::Units;
using SignedSize = std::make_signed_t<std::size_t>;
using UnsignedPtrDiff = std::make_unsigned_t<std::ptrdiff_t>;

}  // namespace

// Sets the kind together with the one field that belongs to it; the other fields keep their
// defaults. The factories below work the same way, and ArrayArgSource::Next relies on the kind
// being right.
FormatArg FormatArg::Int(int value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kInt;
  arg.integer = value;
  return arg;
}

FormatArg FormatArg::Unsigned(unsigned value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kUnsigned;
  arg.unsigned_integer = value;
  return arg;
}

// Matches only slots of kind kLongLong, such as %lld. ArrayArgSource compares kinds, not widths,
// so %ld, which asks for kLong, refuses this value even where both types have the same size.
FormatArg FormatArg::LongLong(long long value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kLongLong;
  arg.integer = value;
  return arg;
}

FormatArg FormatArg::UnsignedLongLong(unsigned long long value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kUnsignedLongLong;
  arg.unsigned_integer = value;
  return arg;
}

FormatArg FormatArg::Size(std::size_t value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kSize;
  arg.unsigned_integer = value;
  return arg;
}

FormatArg FormatArg::Double(double value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kDouble;
  arg.real = value;
  return arg;
}

FormatArg FormatArg::LongDouble(long double value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kLongDouble;
  arg.long_real = value;
  return arg;
}

// Stores the pointer alone, so the units must outlive the rendering.
FormatArg FormatArg::Text(const Unit* value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kText;
  arg.text = value;
  return arg;
}

FormatArg FormatArg::Pointer(const void* value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kPointer;
  arg.pointer = value;
  return arg;
}

// Works on its own copy, so Next does not advance the caller's list, which the caller must still
// end.
VaListArgSource::VaListArgSource(va_list args) { va_copy(args_, args); }

// Pairs with the va_copy in the constructor, as the C standard requires.
VaListArgSource::~VaListArgSource() { va_end(args_); }

// A va_list carries no types or count, so `kind` alone decides how many bytes are consumed. One
// wrong kind would also misplace the arguments after it.
bool VaListArgSource::Next(FormatArgKind kind, FormatArg* arg) {
  arg->kind = kind;
  switch (kind) {
    case FormatArgKind::kInt:
      // Variadic calls promote char and short to int, so %hhd, %hd and %c are read here too.
      arg->integer = va_arg(args_, int);
      break;
    case FormatArgKind::kUnsigned:
      arg->unsigned_integer = va_arg(args_, unsigned);
      break;
    case FormatArgKind::kLong:
      arg->integer = va_arg(args_, long);
      break;
    case FormatArgKind::kUnsignedLong:
      arg->unsigned_integer = va_arg(args_, unsigned long);
      break;
    case FormatArgKind::kLongLong:
      arg->integer = va_arg(args_, long long);
      break;
    case FormatArgKind::kUnsignedLongLong:
      arg->unsigned_integer = va_arg(args_, unsigned long long);
      break;
    case FormatArgKind::kSignedSize:
      arg->integer = va_arg(args_, SignedSize);
      break;
    case FormatArgKind::kSize:
      arg->unsigned_integer = va_arg(args_, std::size_t);
      break;
    case FormatArgKind::kIntMax:
      arg->integer = va_arg(args_, std::intmax_t);
      break;
    case FormatArgKind::kUnsignedIntMax:
      arg->unsigned_integer = va_arg(args_, std::uintmax_t);
      break;
    case FormatArgKind::kPtrDiff:
      arg->integer = va_arg(args_, std::ptrdiff_t);
      break;
    case FormatArgKind::kUnsignedPtrDiff:
      arg->unsigned_integer = va_arg(args_, UnsignedPtrDiff);
      break;
    case FormatArgKind::kDouble:
      arg->real = va_arg(args_, double);
      break;
    case FormatArgKind::kLongDouble:
      arg->long_real = va_arg(args_, long double);
      break;
    case FormatArgKind::kText:
      arg->text = va_arg(args_, const Unit*);
      break;
    case FormatArgKind::kPointer:
      arg->pointer = va_arg(args_, const void*);
      break;
  }
  return true;
}

bool ArrayArgSource::Next(FormatArgKind kind, FormatArg* arg) {
  // A refusal leaves both `next_` and `*arg` unchanged. With {Int, Double} held, requests for kInt
  // and then kInt succeed once and then fail.
  if (next_ >= args_.size() || args_[next_].kind != kind) return false;
  *arg = args_[next_++];
  return true;
}

FormatStatus FormatUnits(const Unit* format, std::size_t length,
                         FormatArgSource& args, std::size_t max_units,
                         Units* out) {
  // ParseFormat expects no NUL among its units, so the length is cut at the first one: "ab", NUL,
  // "cd" with length 5 gives `end` 2.
  std::size_t end = 0;
  while (end < length && format[end] != 0) ++end;
  format_internal::ParsedFormat parsed;
  if (!format_internal::ParseFormat(format, end, &parsed)) {
    return FormatStatus::kInvalid;
  }

  // Slots follow argument order, not the order of appearance: "%2$d %1$s" yields kText, then kInt.
  // A va_list can only be read forward, so this order is essential. An argument used by several
  // conversions has one slot and is read once.
  std::vector<FormatArg> values(parsed.kinds.size());
  for (std::size_t slot = 0; slot < values.size(); ++slot) {
    if (!args.Next(parsed.kinds[slot], &values[slot])) {
      return FormatStatus::kInvalid;
    }
  }
  // Literal pieces are offsets into `format`, so the renderer needs the same pointer that was
  // parsed.
  return format_internal::RenderPieces(format, parsed.pieces, values, max_units,
                                       out);
}

}  // namespace utils
}  // namespace tessel
