// The parser of the printf engine (tessel/foundation/format.h): a format
// becomes a list of pieces, literal runs and conversions, and the argument
// kind of each argument slot. The rules of what is accepted are those listed
// in format.h; the parser applies all of them, so that a format it accepts
// renders without a further check of its shape.
#ifndef TESSEL_FOUNDATION_FORMAT_PARSER_H_
#define TESSEL_FOUNDATION_FORMAT_PARSER_H_

#include <cstddef>
#include <cstring>
#include <vector>

#include "tessel/foundation/format.h"
#include "tessel/foundation/ustring.h"

namespace tessel {
namespace utils {
namespace format_internal {

enum Flag : unsigned {
  kMinus = 1,
  kPlus = 2,
  kSpace = 4,
  kHash = 8,
  kZero = 16,
};

enum class Length { kNone, kHH, kH, kL, kLL, kZ, kJ, kT, kBigL };

// A width or precision: absent, written in the format, or taken from an int
// argument.
struct Amount {
  enum class Source { kNone, kFixed, kArgument };
  Source source = Source::kNone;
  int value = 0;
  std::size_t slot = 0;
};

// A literal run of the format, [begin, end), when `conversion` is 0;
// otherwise one conversion ('%' for %%).
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  char conversion = 0;
  unsigned flags = 0;
  Amount width;
  Amount precision;
  Length length = Length::kNone;
  std::size_t slot = 0;
};

inline bool IsIntegerConversion(char c) {
  return c != 0 && std::strchr("diouxX", c) != nullptr;
}
inline bool IsRealConversion(char c) {
  return c != 0 && std::strchr("fFeEgGaA", c) != nullptr;
}

struct ParsedFormat {
  std::vector<Piece> pieces;
  // The FormatArgKind of each argument slot, in argument order.
  std::vector<FormatArgKind> kinds;
};

// Parses the `length` units at `format` (no NUL among them) into `*parsed`.
// False when the format is rejected; `*parsed` is then unspecified.
bool ParseFormat(const tessel_ustring::Unit* format, std::size_t length,
                 ParsedFormat* parsed);

}  // namespace format_internal
}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_FOUNDATION_FORMAT_PARSER_H_
