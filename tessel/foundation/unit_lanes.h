// Letter-case folding of ASCII units, one at a time and four at a time as the
// 16-bit lanes of one 64-bit word, for the comparisons of tessel_ustring and
// the JSON store's name hashes, which must fold alike. Only the library's own
// sources include this header.
#ifndef TESSEL_FOUNDATION_UNIT_LANES_H_
#define TESSEL_FOUNDATION_UNIT_LANES_H_

#include <cstdint>
#include <cstring>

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

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_FOUNDATION_UNIT_LANES_H_
