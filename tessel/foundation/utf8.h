// The UTF-8 <-> UTF-16 codec behind tessel_ustring.
//
// Both directions run in two passes: a counting pass that gives the exact
// size of the result, then a converting pass that writes into storage of that
// size. Encoding also runs in one pass into storage sized for the worst case
// (EncodeUtf8), for writers that reuse one buffer. All are lenient about
// surrogates: a surrogate code point written as
// three bytes decodes to that single unit, and an unpaired surrogate unit
// encodes to three bytes, so every sequence of units survives an encode and
// decode unchanged. Everything else that is not well-formed UTF-8 is rejected.
#ifndef TESSEL_FOUNDATION_UTF8_H_
#define TESSEL_FOUNDATION_UTF8_H_

#include <cstddef>

#include "tessel/foundation/ustring.h"

namespace tessel {
namespace utils {

// The longest text, in units, that the string operations produce. Longer
// requests raise std::length_error("string too long") before any storage is
// touched.
constexpr std::size_t kMaxStringLength = 0x7FFFFFFF;

// Throws std::length_error("string too long").
[[noreturn]] void ThrowStringTooLong();

// Number of UTF-16 units that `size` bytes of UTF-8 decode to, or a negative
// value when a sequence is ill-formed or the last one is cut off by the end
// of the input. A sequence is 1 to 4 bytes: leads 0x80 to 0xC1 and above 0xF4
// are rejected, continuation bytes lie in 0x80 to 0xBF, the second byte is at
// least 0xA0 after 0xE0 and 0x90 after 0xF0, and at most 0x8F after 0xF4. A
// NUL byte counts as one unit.
std::ptrdiff_t Utf8ToUtf16Length(const char* bytes, std::size_t size);

// Writes the units of `size` bytes that Utf8ToUtf16Length accepted into
// `out`, which has room for exactly that many units. Input that was not
// accepted gives unspecified units but never writes past the counted length
// of its well-formed prefix.
void Utf8ToUtf16(const char* bytes, std::size_t size,
                 tessel_ustring::Unit* out);

// Number of UTF-8 bytes that `n` units encode to: a high surrogate followed
// by a low one gives 4, every other unit 1, 2 or 3 by its value.
std::size_t Utf16ToUtf8Length(const tessel_ustring::Unit* units, std::size_t n);

// Writes the encoding of `n` units into `out`, which has room for exactly
// Utf16ToUtf8Length(units, n) bytes.
void Utf16ToUtf8(const tessel_ustring::Unit* units, std::size_t n, char* out);

// The most bytes that `n` units can encode to: 3 per unit (the two units of
// a surrogate pair give 4). Raises std::length_error("string too long") when
// that does not fit a size_t.
std::size_t MaxUtf8Length(std::size_t n);

// Writes the encoding of `n` units into `out`, which has room for at least
// MaxUtf8Length(n) bytes, in one pass, and returns the number of bytes
// written. The bytes are those of Utf16ToUtf8.
std::size_t EncodeUtf8(const tessel_ustring::Unit* units, std::size_t n,
                       char* out);

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_FOUNDATION_UTF8_H_
