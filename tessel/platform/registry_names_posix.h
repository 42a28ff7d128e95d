// Key and value names in the registry stand-in: how a name is stored and how
// two names that differ only in letter case are made the same.
//
// A name is kept twice, as UTF-16LE bytes: exactly as created (which the
// registry shows) and folded (which it compares). The folded form is part of
// the hive's format: a hive written with one folding rule is read with the
// same one.
#ifndef TESSEL_PLATFORM_REGISTRY_NAMES_POSIX_H_
#define TESSEL_PLATFORM_REGISTRY_NAMES_POSIX_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/platform/registry_api.h"

namespace tessel {
namespace platform {

// The unit that two names equal without regard to case share: letters of
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic fold to upper case;
// every other unit stands for itself.
std::uint16_t FoldUnit(std::uint16_t unit);

// One key or value name, as stored: its UTF-16LE bytes and those of its
// folded form.
struct Name {
  std::string exact;
  std::string folded;

  void Add(std::uint16_t unit);
};

// The name `text` (null: the empty name).
Name ValueName(const RegistryUnit* text);

// The key names of a backslash-separated path. Empty levels are skipped; a
// leading backslash is refused with kBadPathname.
RegistryStatus SplitPath(const RegistryUnit* path, std::vector<Name>* levels);

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_NAMES_POSIX_H_
