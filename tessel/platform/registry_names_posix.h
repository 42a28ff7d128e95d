// Key and value names in the registry stand-in: how a name is stored and how
// two names that differ only in letter case are made the same.
//
// A name is kept twice, as UTF-16LE bytes: exactly as created (which the
// registry shows) and folded (which it compares). The folded form is part of
// the hive's format: a hive written with one folding rule is read with the
// same one.
//
// Names are compared unit by unit, as the platform registry compares them:
// a unit folds to its simple upper case when that upper case lowers back to
// it (Unicode's one-to-one case pairs of the Basic Multilingual Plane, the
// table that scripts/gen-case-fold generates into
// registry_case_fold_posix.cc). Units whose upper case lowers to another unit
// (final sigma, dotless i, long s, titlecase digraphs) and surrogates stand
// for themselves.
// Hives of format 1 used a narrower rule (ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic only); one whose names cannot all be refolded without
// two of them becoming one keeps it.
#ifndef TESSEL_PLATFORM_REGISTRY_NAMES_POSIX_H_
#define TESSEL_PLATFORM_REGISTRY_NAMES_POSIX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessel/platform/registry_api.h"

namespace tessel {
namespace platform {

// A unit and its simple upper case; the generated table holds the one-to-one
// case pairs of the Basic Multilingual Plane, sorted by unit.
struct CaseFoldPair {
  std::uint16_t unit;
  std::uint16_t upper;
};
extern const CaseFoldPair kCaseFoldPairs[];
extern const std::size_t kCaseFoldPairCount;

enum class FoldRule {
  kUnicode,  // Unicode's one-to-one case pairs of the whole plane
  kNarrow,   // ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic (format 1)
};

// The unit that two names equal without regard to case share under `rule`.
std::uint16_t FoldUnit(std::uint16_t unit, FoldRule rule = FoldRule::kUnicode);

// The folded UTF-16LE bytes of the UTF-16LE name `exact`.
std::string FoldName(const std::string& exact, FoldRule rule);

// One key or value name, as stored: its UTF-16LE bytes and those of its
// folded form.
struct Name {
  std::string exact;
  std::string folded;

  void Add(std::uint16_t unit, FoldRule rule);
};

// The name `text` (null: the empty name).
Name ValueName(const RegistryUnit* text, FoldRule rule);

// The key names of a backslash-separated path. Empty levels are skipped; a
// leading backslash is refused with kBadPathname.
RegistryStatus SplitPath(const RegistryUnit* path, FoldRule rule,
                         std::vector<Name>* levels);

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_NAMES_POSIX_H_
