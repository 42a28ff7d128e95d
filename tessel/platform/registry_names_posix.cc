#include "tessel/platform/registry_names_posix.h"

#include <utility>

#include "tessel/platform/registry_status_posix.h"

namespace tessel {
namespace platform {

std::uint16_t FoldUnit(std::uint16_t u) {
  if (u < 0x80) return u >= 'a' && u <= 'z' ? u - 0x20 : u;
  if (u < 0x100) {
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return u - 0x20;
    return u == 0xFF ? 0x178 : u;
  }
  if (u <= 0x17F) {
    // Upper and lower case alternate, the upper one first at an even unit
    // here and at an odd unit in 0139-0148 and 0179-017E.
    if (u <= 0x12F || (u >= 0x132 && u <= 0x137) ||
        (u >= 0x14A && u <= 0x177)) {
      return u & ~1u;
    }
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) {
      return (u & 1u) ? u : u - 1;
    }
    return u;
  }
  if (u >= 0x3B1 && u <= 0x3CB) return u == 0x3C2 ? 0x3A3 : u - 0x20;
  if (u == 0x3AC) return 0x386;
  if (u >= 0x3AD && u <= 0x3AF) return u - 0x25;
  if (u == 0x3CC) return 0x38C;
  if (u == 0x3CD || u == 0x3CE) return u - 0x3F;
  if (u >= 0x430 && u <= 0x44F) return u - 0x20;
  if (u >= 0x450 && u <= 0x45F) return u - 0x50;
  return u;
}

namespace {

void AppendUnit(std::string& bytes, std::uint16_t unit) {
  bytes.push_back(static_cast<char>(unit & 0xFF));
  bytes.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

void Name::Add(std::uint16_t unit) {
  AppendUnit(exact, unit);
  AppendUnit(folded, FoldUnit(unit));
}

Name ValueName(const RegistryUnit* text) {
  Name name;
  for (; text != nullptr && *text != 0; ++text) {
    name.Add(static_cast<std::uint16_t>(*text));
  }
  return name;
}

RegistryStatus SplitPath(const RegistryUnit* path, std::vector<Name>* levels) {
  if (path == nullptr) return kRegistryOk;
  if (*path == u'\\') return kBadPathname;
  Name level;
  for (; *path != 0; ++path) {
    if (*path == u'\\') {
      if (!level.exact.empty()) levels->push_back(std::move(level));
      level = Name();
    } else {
      level.Add(static_cast<std::uint16_t>(*path));
    }
  }
  if (!level.exact.empty()) levels->push_back(std::move(level));
  return kRegistryOk;
}

}  // namespace platform
}  // namespace tessel
