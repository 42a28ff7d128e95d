#include "tessel/foundation/utf8.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tessel/foundation/unit_lanes.h"

namespace tessel {
namespace utils {
namespace {

using Unit = tessel_ustring::Unit;

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// True when the 8 bytes at `p` are all ASCII.
inline bool EightAscii(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & kHighBits) == 0;
}

// True when the 32 bytes at `p` are all ASCII.
inline bool ThirtyTwoAscii(const unsigned char* p) {
  std::uint64_t words[4];
  std::memcpy(words, p, sizeof words);
  return ((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0;
}

inline bool IsContinuation(unsigned char byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

// Decodes the sequence of 2 to 4 bytes starting at p[0] (a byte of 0xC2 or
// above), with `remaining` bytes available from p. Returns its length and
// stores its code point, or returns 0 when it is ill-formed or cut off.
int DecodeMultiByte(const unsigned char* p, std::size_t remaining,
                    std::uint32_t* code_point) {
  const unsigned char lead = p[0];
  if (lead < 0xC2 || lead > 0xF4) return 0;
  const int length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (remaining < static_cast<std::size_t>(length)) return 0;
  const unsigned char second = p[1];
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high) return 0;
  switch (length) {
    case 2:
      *code_point = (lead & 0x1Fu) << 6 | (second & 0x3Fu);
      return 2;
    case 3:
      if (!IsContinuation(p[2])) return 0;
      *code_point =
          (lead & 0x0Fu) << 12 | (second & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      return 3;
    default:
      if (!IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
      *code_point = (lead & 0x07u) << 18 | (second & 0x3Fu) << 12 |
                    (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
      return 4;
  }
}

inline bool IsHighSurrogate(std::uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool IsLowSurrogate(std::uint16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

void ThrowStringTooLong() { throw std::length_error("string too long"); }

std::ptrdiff_t Utf8ToUtf16Length(const char* bytes, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  std::size_t units = 0;
  while (i < size) {
    // Long ASCII stretches (a whole file's structure) go 32 bytes at a time.
    if (size - i >= 32 && ThirtyTwoAscii(p + i)) {
      i += 32;
      units += 32;
      continue;
    }
    if (size - i >= 8 && EightAscii(p + i)) {
      i += 8;
      units += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      ++units;
      continue;
    }
    std::uint32_t code_point;
    const int length = DecodeMultiByte(p + i, size - i, &code_point);
    if (length == 0) return -1;
    i += static_cast<std::size_t>(length);
    units += length == 4 ? 2 : 1;
  }
  // `units` never exceeds `size`, which is at most PTRDIFF_MAX for an object.
  return static_cast<std::ptrdiff_t>(units);
}

void Utf8ToUtf16(const char* bytes, std::size_t size, Unit* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  while (i < size) {
    if (size - i >= 8 && EightAscii(p + i)) {
      for (int k = 0; k < 8; ++k) *out++ = static_cast<Unit>(p[i + k]);
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      *out++ = static_cast<Unit>(p[i++]);
      continue;
    }
    std::uint32_t code_point;
    const int length = DecodeMultiByte(p + i, size - i, &code_point);
    if (length == 0) return;
    i += static_cast<std::size_t>(length);
    if (code_point <= 0xFFFF) {
      *out++ = static_cast<Unit>(code_point);
    } else {
      code_point -= 0x10000;
      *out++ = static_cast<Unit>(0xD800 + (code_point >> 10));
      *out++ = static_cast<Unit>(0xDC00 + (code_point & 0x3FF));
    }
  }
}

std::size_t Utf16ToUtf8Length(const Unit* units, std::size_t n) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto unit = static_cast<std::uint16_t>(units[i]);
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (IsHighSurrogate(unit) && i + 1 < n &&
               IsLowSurrogate(static_cast<std::uint16_t>(units[i + 1]))) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

void Utf16ToUtf8(const Unit* units, std::size_t n, char* out) {
  // The same bytes as the one-pass encoder; `out` holds exactly that many.
  EncodeUtf8(units, n, out);
}

std::size_t MaxUtf8Length(std::size_t n) {
  if (n > SIZE_MAX / 3) ThrowStringTooLong();
  return 3 * n;
}

std::size_t EncodeUtf8(const Unit* units, std::size_t n, char* out) {
  char* const start = out;
  auto put = [&out](std::uint32_t byte) {
    *out++ = static_cast<char>(static_cast<unsigned char>(byte));
  };
  std::size_t i = 0;
  while (i < n) {
#if defined(TESSEL_UNIT_LANES_SSE2)
    // Blocks of eight ASCII units, narrowed at once.
    for (; i + 8 <= n; i += 8, out += 8) {
      const __m128i eight = LoadEight(units + i);
      if (!AsciiEight(eight)) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                       _mm_packus_epi16(eight, eight));
    }
#endif
    // Blocks of four ASCII units, the usual text of names and values.
    for (; i + 4 <= n; i += 4, out += 4) {
      const auto u0 = static_cast<std::uint16_t>(units[i]);
      const auto u1 = static_cast<std::uint16_t>(units[i + 1]);
      const auto u2 = static_cast<std::uint16_t>(units[i + 2]);
      const auto u3 = static_cast<std::uint16_t>(units[i + 3]);
      if ((u0 | u1 | u2 | u3) >= 0x80) break;
      out[0] = static_cast<char>(u0);
      out[1] = static_cast<char>(u1);
      out[2] = static_cast<char>(u2);
      out[3] = static_cast<char>(u3);
    }
    if (i == n) break;
    const std::uint32_t unit = static_cast<std::uint16_t>(units[i]);
    if (unit < 0x80) {
      put(unit);
    } else if (unit < 0x800) {
      put(0xC0 | unit >> 6);
      put(0x80 | (unit & 0x3F));
    } else if (IsHighSurrogate(static_cast<std::uint16_t>(unit)) && i + 1 < n &&
               IsLowSurrogate(static_cast<std::uint16_t>(units[i + 1]))) {
      const std::uint32_t code_point =
          0x10000 + ((unit - 0xD800) << 10) +
          (static_cast<std::uint16_t>(units[i + 1]) - 0xDC00u);
      ++i;
      put(0xF0 | code_point >> 18);
      put(0x80 | (code_point >> 12 & 0x3F));
      put(0x80 | (code_point >> 6 & 0x3F));
      put(0x80 | (code_point & 0x3F));
    } else {
      // A unit of the Basic Multilingual Plane, or an unpaired surrogate
      // taken as a code point of its own.
      put(0xE0 | unit >> 12);
      put(0x80 | (unit >> 6 & 0x3F));
      put(0x80 | (unit & 0x3F));
    }
    ++i;
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace utils
}  // namespace tessel
