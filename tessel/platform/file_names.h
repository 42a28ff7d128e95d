// Names of the files that the file operations make beside a target: the
// temporaries of a replacement, the `.bad` copy and the lock file. Internal;
// shared by file_system_posix.cc and file_system_win.cc, whose names are
// strings of UTF-8 bytes and of UTF-16 units respectively.
#ifndef TESSEL_PLATFORM_FILE_NAMES_H_
#define TESSEL_PLATFORM_FILE_NAMES_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

namespace tessel {
namespace platform {

// Longest file name the file systems we meet accept, in bytes of UTF-8.
constexpr std::size_t kMaxNameBytes = 255;

// FNV-1a over the units of a name: tells leftovers of one target from those
// of another, and tells shortened `.bad` names apart.
template <typename Unit>
std::uint32_t NameHash(const Unit* units, std::size_t count) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < count; ++i) {
    // Each unit as its value, so that a name hashes the same in any width.
    std::uint32_t value = static_cast<std::uint32_t>(
        static_cast<typename std::make_unsigned<Unit>::type>(units[i]));
    do {
      hash = (hash ^ (value & 0xFFu)) * 16777619u;
      value >>= 8;
    } while (value != 0);
  }
  return hash;
}

// ".tessel-<hash>-<pid>-<counter>-<clock>.tmp", all hex, the hash 8 digits:
// unique between the writers of a folder (the pid and a counter, with clock
// bits against a process of the same id that left a file behind).
inline std::string TempFileName(std::uint32_t target_hash, std::uint32_t pid) {
  static std::atomic<std::uint32_t> counter{0};
  const std::uint64_t clock = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  char name[96];
  std::snprintf(name, sizeof name, ".tessel-%08lx-%lx-%lx-%llx.tmp",
                static_cast<unsigned long>(target_hash),  // NOLINT(runtime/int)
                static_cast<unsigned long>(pid),          // NOLINT(runtime/int)
                static_cast<unsigned long>(               // NOLINT(runtime/int)
                    counter.fetch_add(1)),
                static_cast<unsigned long long>(  // NOLINT(runtime/int)
                    clock & 0xFFFFFFFFFFull));
  return name;
}

namespace file_names_internal {

// Reads hex digits from `*pos` up to `stop`; false when there are none, more
// than `max_digits`, or another character before `stop`.
template <typename Unit>
bool ParseHex(const Unit*& pos, Unit stop, int max_digits,
              std::uint64_t* value) {
  *value = 0;
  int digits = 0;
  for (; *pos != stop; ++pos, ++digits) {
    const Unit c = *pos;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;  // the end of the name included
    }
    if (digits == max_digits) return false;
    *value = *value * 16 + digit;
  }
  ++pos;
  return digits > 0;
}

}  // namespace file_names_internal

// True when `name` (NUL-terminated) is a temporary of TempFileName for a
// target of hash `target_hash`; `*pid` is then its writer's.
template <typename Unit>
bool ParseTempFileName(const Unit* name, std::uint32_t target_hash,
                       std::uint32_t* pid) {
  using file_names_internal::ParseHex;
  static const char kPrefix[] = ".tessel-";
  for (const char* p = kPrefix; *p != '\0'; ++p, ++name) {
    if (*name != static_cast<Unit>(*p)) return false;
  }
  std::uint64_t hash, writer, counter, clock;
  const Unit* pos = name;
  if (!ParseHex(pos, Unit('-'), 8, &hash) || pos - name != 9 ||
      hash != target_hash || !ParseHex(pos, Unit('-'), 8, &writer) ||
      !ParseHex(pos, Unit('-'), 8, &counter) ||
      !ParseHex(pos, Unit('.'), 10, &clock)) {
    return false;
  }
  static const char kSuffix[] = "tmp";
  for (const char* p = kSuffix; *p != '\0'; ++p, ++pos) {
    if (*pos != static_cast<Unit>(*p)) return false;
  }
  if (*pos != 0) return false;
  *pid = static_cast<std::uint32_t>(writer);
  return true;
}

// True when a unit continues a character that an earlier unit began: a
// UTF-8 continuation byte or a UTF-16 low surrogate.
inline bool ContinuesCharacter(char unit) {
  return (static_cast<unsigned char>(unit) & 0xC0) == 0x80;
}
inline bool ContinuesCharacter(wchar_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Bytes that a unit takes in UTF-8: names are measured that way everywhere,
// since the strictest file systems we meet (those behind Wine included)
// allow 255 bytes of UTF-8, and a name that fits there fits in 255 UTF-16
// units too.
inline std::size_t Utf8Width(char) { return 1; }
inline std::size_t Utf8Width(wchar_t unit) {
  return unit < 0x80                          ? 1
         : unit < 0x800                       ? 2
         : (unit >= 0xD800 && unit <= 0xDFFF) ? 2
                                              : 3;
}

// `name` (no folder) with `suffix` added; a name too long for that keeps at
// most its first 255 - strlen(suffix) - 9 bytes, cut between characters,
// then '~', the hash of the whole name in 8 hex digits, and the suffix, so
// that the result fits in 255 bytes and two long names that start alike keep
// apart.
template <typename String>
String SuffixedName(const String& name, const char* suffix) {
  using Unit = typename String::value_type;
  std::size_t suffix_width = 0;
  while (suffix[suffix_width] != '\0') ++suffix_width;
  std::size_t width = 0;
  for (Unit unit : name) width += Utf8Width(unit);
  String result;
  if (width + suffix_width <= kMaxNameBytes) {
    result = name;
  } else {
    std::size_t keep = 0;  // name[0, keep) fits in kept_width bytes
    std::size_t kept_width = 0;
    while (keep < name.size() && kept_width + Utf8Width(name[keep]) <=
                                     kMaxNameBytes - suffix_width - 9) {
      kept_width += Utf8Width(name[keep]);
      ++keep;
    }
    while (keep > 0 && keep < name.size() && ContinuesCharacter(name[keep])) {
      --keep;
    }
    result.assign(name, 0, keep);
    char tail[16];
    std::snprintf(tail, sizeof tail, "~%08lx",
                  static_cast<unsigned long>(  // NOLINT(runtime/int)
                      NameHash(name.data(), name.size())));
    for (const char* p = tail; *p != '\0'; ++p) {
      result.push_back(static_cast<Unit>(*p));
    }
  }
  for (const char* p = suffix; *p != '\0'; ++p) {
    result.push_back(static_cast<Unit>(*p));
  }
  return result;
}

// The name of the `.bad` copy of a file named `name` (no folder).
template <typename String>
String BadCopyName(const String& name) {
  return SuffixedName(name, ".bad");
}

// The name of the lock file of a file named `name` (no folder).
template <typename String>
String LockFileName(const String& name) {
  return SuffixedName(name, ".lock");
}

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_FILE_NAMES_H_
