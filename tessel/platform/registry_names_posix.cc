/*
 * Turns UTF-16 key names, value names and backslash paths into pairs of byte strings, one exact
 * and one folded, by which entries are shown and compared. Units are folded one at a time by
 * FoldUnit, which settles ASCII itself and then uses either the narrow ranges or a binary search
 * of the generated table. Building a name unit by unit and refolding stored bytes both go through
 * it, so under one rule they give the same folded bytes. Nothing is kept between calls.
 */
#include "tessel/platform/registry_names_posix.h"

#include <algorithm>
#include <utility>

#include "tessel/platform/registry_status_posix.h"

namespace tessel {
namespace platform {

namespace {

// The narrow rule of hive format 1.
std::uint16_t FoldNarrow(std::uint16_t u) {
  if (u < 0x80) return u >= 'a' && u <= 'z' ? u - 0x20 : u;
  if (u < 0x100) {
    // 0xF7 is the division sign; subtracting 0x20 would turn it into the multiplication sign,
    // which is no case pair. The upper case of 0xFF lies outside Latin-1, hence its own line
    // below.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return u - 0x20;
    return u == 0xFF ? 0x178 : u;
  }
  if (u <= 0x17F) {
    // Upper and lower case alternate, the upper one first at an even unit
    // here and at an odd unit in 0139-0148 and 0179-017E.
    if (u <= 0x12F || (u >= 0x132 && u <= 0x137) ||
        (u >= 0x14A && u <= 0x177)) {
      // Clearing the low bit gives the even upper unit: 0x101 becomes 0x100, and 0x100 stays.
      return u & ~1u;
    }
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) {
      // Here the lower unit is even: 0x13A becomes 0x139. Units outside both groups, such as
      // 0x131, 0x138 and 0x17F, fall through unchanged.
      return (u & 1u) ? u : u - 1;
    }
    return u;
  }
  // Final sigma (0x3C2) joins ordinary sigma, as 0x3C3 - 0x20 is also 0x3A3. The Unicode rule
  // keeps the two apart, so this must stay as it is for hives that keep the narrow rule.
  if (u >= 0x3B1 && u <= 0x3CB) return u == 0x3C2 ? 0x3A3 : u - 0x20;
  if (u == 0x3AC) return 0x386;
  // The accented letters sit at other distances from their capitals: 0x3AD - 0x25 is 0x388, and
  // below 0x3CD - 0x3F is 0x38E.
  if (u >= 0x3AD && u <= 0x3AF) return u - 0x25;
  if (u == 0x3CC) return 0x38C;
  if (u == 0x3CD || u == 0x3CE) return u - 0x3F;
  if (u >= 0x430 && u <= 0x44F) return u - 0x20;
  if (u >= 0x450 && u <= 0x45F) return u - 0x50;
  return u;
}

void AppendUnit(std::string& bytes, std::uint16_t unit) {
  bytes.push_back(static_cast<char>(unit & 0xFF));
  bytes.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::uint16_t FoldUnit(std::uint16_t unit, FoldRule rule) {
  if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? unit - 0x20 : unit;
  if (rule == FoldRule::kNarrow) return FoldNarrow(unit);
  const CaseFoldPair* end = kCaseFoldPairs + kCaseFoldPairCount;
  // The search relies on the table being sorted by unit. A unit without an entry lands on the next
  // larger one or on the end, so both are checked before the entry is used.
  const CaseFoldPair* found = std::lower_bound(
      kCaseFoldPairs, end, unit,
      [](const CaseFoldPair& pair, std::uint16_t u) { return pair.unit < u; });
  return found != end && found->unit == unit ? found->upper : unit;
}

std::string FoldName(const std::string& exact, FoldRule rule) {
  std::string folded;
  folded.reserve(exact.size());
  for (std::size_t i = 0; i + 1 < exact.size(); i += 2) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the
    // other half of the unit.
    const auto unit = static_cast<std::uint16_t>(
        static_cast<unsigned char>(exact[i]) |
        static_cast<unsigned char>(exact[i + 1]) << 8);
    AppendUnit(folded, FoldUnit(unit, rule));
  }
  return folded;
}

void Name::Add(std::uint16_t unit, FoldRule rule) {
  AppendUnit(exact, unit);
  AppendUnit(folded, FoldUnit(unit, rule));
}

Name ValueName(const RegistryUnit* text, FoldRule rule) {
  Name name;
  for (; text != nullptr && *text != 0; ++text) {
    name.Add(static_cast<std::uint16_t>(*text), rule);
  }
  return name;
}

RegistryStatus SplitPath(const RegistryUnit* path, FoldRule rule,
                         std::vector<Name>* levels) {
  if (path == nullptr) return kRegistryOk;
  // Only a leading backslash is refused; doubled and trailing ones just give empty levels, which
  // are dropped: "A\\\\B\\" written in C++ yields A and B.
  if (*path == u'\\') return kBadPathname;
  Name level;
  for (; *path != 0; ++path) {
    if (*path == u'\\') {
      if (!level.exact.empty()) levels->push_back(std::move(level));
      // The string contents are unspecified after the move, so the level starts again from an
      // empty Name.
      level = Name();
    } else if (level.exact.size() == 2 * kRegistryMaxKeyNameUnits) {
      return kInvalidParameter;  // the registry's limit for one key name
    } else {
      level.Add(static_cast<std::uint16_t>(*path), rule);
    }
  }
  // The last level has no backslash after it to push it. When a level is too long the function
  // returns earlier, and the levels before it stay in the output vector.
  if (!level.exact.empty()) levels->push_back(std::move(level));
  return kRegistryOk;
}

}  // namespace platform
}  // namespace tessel
