// The renderer of the printf engine (tessel/foundation/format.h): writes
// the pieces of a parsed format with their arguments. Numbers go through the
// C library's narrow snprintf one conversion at a time; text, characters and
// their padding are written here, so that the result is the same on every
// platform.
#ifndef TESSEL_FOUNDATION_FORMAT_RENDERER_H_
#define TESSEL_FOUNDATION_FORMAT_RENDERER_H_

#include <cstddef>
#include <vector>

#include "tessel/foundation/format.h"
#include "tessel/foundation/format_parser.h"
#include "tessel/foundation/ustring.h"

namespace tessel {
namespace utils {
namespace format_internal {

// Appends the pieces of the format at `format`, with `args` in slot order
// (each of the kind the parser gave its slot), to `*out`. The lengths that
// widths and integer precisions demand are checked against `max_units`
// before anything is written; output beyond `max_units` units fails with
// kTooLong. On a status other than kOk `*out` may hold part of the output.
FormatStatus RenderPieces(const tessel_ustring::Unit* format,
                          const std::vector<Piece>& pieces,
                          const std::vector<FormatArg>& args,
                          std::size_t max_units, tessel_ustring::Units* out);

}  // namespace format_internal
}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_FOUNDATION_FORMAT_RENDERER_H_
