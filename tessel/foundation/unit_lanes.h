// Letter-case folding of ASCII units, one at a time and four at a time as the
// 16-bit lanes of one 64-bit word, for the comparisons of tessel_ustring and
// the JSON store's name hashes, which must fold alike. Only the library's own
// sources include this header.
#ifndef TESSEL_FOUNDATION_UNIT_LANES_H_
#define TESSEL_FOUNDATION_UNIT_LANES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TESSEL_UNIT_LANES_SSE2 1
#endif

#include "tessel/foundation/ustring.h"

namespace tessel {
namespace utils {

// ASCII folds the same in every locale: a to z to A to Z, nothing else.
constexpr std::uint16_t UpperAscii(std::uint16_t unit) {
  return unit >= 'a' && unit <= 'z' ? static_cast<std::uint16_t>(unit - 0x20)
                                    : unit;
}

constexpr std::uint64_t kLaneOnes = 0x0001000100010001ull;
// The bits that only lanes outside ASCII have.
constexpr std::uint64_t kNonAsciiLaneBits = kLaneOnes * 0xFF80;

// Four units starting at `units`, unit i in bits 16 * i (a hash depends on
// the order; a comparison of two words does not).
inline std::uint64_t LoadFour(const tessel_ustring::Unit* units) {
  static_assert(sizeof(tessel_ustring::Unit) == 2, "units are 16 bits");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::uint64_t word = 0;
  for (int lane = 0; lane < 4; ++lane) {
    word |= std::uint64_t{static_cast<std::uint16_t>(units[lane])}
            << (16 * lane);
  }
  return word;
#else
  std::uint64_t word;
  std::memcpy(&word, units, sizeof word);
  return word;
#endif
}

// True when a lane of `word` holds 0.
constexpr bool HasNulUnit(std::uint64_t word) {
  return ((word - kLaneOnes) & ~word & (kLaneOnes << 15)) != 0;
}

// UpperAscii of each lane of a word whose lanes are all ASCII: a lane gets
// bit 7 set when it is at least 'a' and loses it again when it is past 'z';
// the lanes so marked lose 0x20.
constexpr std::uint64_t UpperAsciiFour(std::uint64_t word) {
  const std::uint64_t from_a = word + kLaneOnes * (0x80 - 'a');
  const std::uint64_t past_z = word + kLaneOnes * (0x80 - 'z' - 1);
  return word - ((from_a & ~past_z & (kLaneOnes * 0x80)) >> 2);
}

// x == y, or both words are ASCII and fold to the same units.
constexpr bool SameFourAscii(std::uint64_t x, std::uint64_t y) {
  return x == y || (((x | y) & kNonAsciiLaneBits) == 0 &&
                    UpperAsciiFour(x) == UpperAsciiFour(y));
}

#if defined(TESSEL_UNIT_LANES_SSE2)
// Eight units starting at `units` as the 16-bit lanes of one vector.
inline __m128i LoadEight(const tessel_ustring::Unit* units) {
  static_assert(sizeof(tessel_ustring::Unit) == 2, "units are 16 bits");
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
}

// UpperAscii of every lane; lanes outside ASCII stay as they are (in the
// signed comparison they are below 'a' or above 'z').
inline __m128i UpperAsciiEight(__m128i units) {
  const __m128i lower =
      _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16('a' - 1)),
                    _mm_cmpgt_epi16(_mm_set1_epi16('z' + 1), units));
  return _mm_sub_epi16(units, _mm_and_si128(lower, _mm_set1_epi16(0x20)));
}

// True when every lane is ASCII (NUL included).
inline bool AsciiEight(__m128i units) {
  const __m128i ascii = _mm_cmpeq_epi16(
      _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))),
      _mm_setzero_si128());
  return _mm_movemask_epi8(ascii) == 0xFFFF;
}

// True when every lane is ASCII and none is NUL.
inline bool AsciiWithoutNulEight(__m128i units) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ascii = _mm_cmpeq_epi16(
      _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
  const __m128i nul = _mm_cmpeq_epi16(units, zero);
  return _mm_movemask_epi8(_mm_andnot_si128(nul, ascii)) == 0xFFFF;
}

// The eight units at a and at b are the same once ASCII letters are folded:
// each pair of units is equal, or differs in the case bit alone and is a
// letter (an ASCII one: outside ASCII, setting the case bit leaves the unit
// above 'z', or below 'a' in the signed comparison).
inline bool SameEightAscii(const tessel_ustring::Unit* a,
                           const tessel_ustring::Unit* b) {
  const __m128i x = LoadEight(a);
  const __m128i difference = _mm_xor_si128(x, LoadEight(b));
  const __m128i lower = _mm_or_si128(x, _mm_set1_epi16(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi16(lower, _mm_set1_epi16('a' - 1)),
                    _mm_cmpgt_epi16(_mm_set1_epi16('z' + 1), lower));
  const __m128i same = _mm_or_si128(
      _mm_cmpeq_epi16(difference, _mm_setzero_si128()),
      _mm_and_si128(_mm_cmpeq_epi16(difference, _mm_set1_epi16(0x20)), letter));
  return _mm_movemask_epi8(same) == 0xFFFF;
}
#endif

// A quick test of two runs of `count` units: true when each unit of one is
// the unit of the other, or both are ASCII letters that fold alike. Runs that
// compare equal only through folding outside ASCII, or up to an early NUL,
// give false: the caller's full comparison decides those.
inline bool SameUnitsAscii(const tessel_ustring::Unit* a,
                           const tessel_ustring::Unit* b, std::size_t count) {
  std::size_t i = 0;
#if defined(TESSEL_UNIT_LANES_SSE2)
  if (count >= 8) {
    for (; i + 8 <= count; i += 8) {
      if (!SameEightAscii(a + i, b + i)) return false;
    }
    // The last units again as the eight that end the runs.
    return i == count || SameEightAscii(a + count - 8, b + count - 8);
  }
#endif
  if (count >= 4) {
    for (; i + 4 <= count; i += 4) {
      if (!SameFourAscii(LoadFour(a + i), LoadFour(b + i))) return false;
    }
    return i == count ||
           SameFourAscii(LoadFour(a + count - 4), LoadFour(b + count - 4));
  }
  for (; i < count; ++i) {
    const auto x = static_cast<std::uint16_t>(a[i]);
    const auto y = static_cast<std::uint16_t>(b[i]);
    if (x != y && ((x | y) >= 0x80 || UpperAscii(x) != UpperAscii(y))) {
      return false;
    }
  }
  return true;
}

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_FOUNDATION_UNIT_LANES_H_
