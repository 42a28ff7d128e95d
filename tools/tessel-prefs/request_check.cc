/*
 * Vets a parsed request before a command runs and stops at the first fault, which it puts in
 * `*problem` as one sentence. The store options come first, then whether the command suits the
 * registry store, then names and values, and last the text of a set is parsed into `*value`. For
 * the JSON store, the path helpers follow links so that the two files are compared, and their
 * folders probed, where a save would really write.
 */
#include "tools/tessel-prefs/request_check.h"

#include <filesystem>
#include <system_error>

#include "tools/tessel-prefs/text_output.h"
#include "tools/tessel-prefs/writable_probe.h"

namespace tessel {
namespace prefs_tool {
namespace {

// A path given on the command line (UTF-8) as the file system sees it.
std::filesystem::path FsPath(const std::string& utf8) {
  // A plain narrow string would be read in the ANSI code page on Windows; u8path decodes it as
  // UTF-8 on every platform.
  return std::filesystem::u8path(utf8);
}

bool CheckName(const char* what, const std::string& name,
               std::string* problem) {
  if (name.empty()) {
    *problem = std::string("the ") + what + " name is empty";
    return false;
  }
  if (!IsValidUtf8(name)) {
    *problem = std::string("the ") + what + " name is not valid UTF-8";
    return false;
  }
  return true;
}

// The file itself may be missing, but its folder must exist.
bool CheckFile(const char* option, const std::string& file,
               std::string* problem) {
  if (file.empty()) {
    *problem = std::string(option) + " needs a file name";
    return false;
  }
  if (!IsValidUtf8(file)) {
    *problem = std::string(option) + ": the file name is not valid UTF-8";
    return false;
  }
  const std::filesystem::path path = FsPath(file);
  std::filesystem::path folder = path.parent_path();
  // A bare name such as prefs.json has an empty parent path, which is_directory would not accept
  // as the current folder.
  if (folder.empty()) folder = ".";
  // With an error code these queries return false instead of throwing, so a folder that cannot be
  // examined is reported as not existing.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    *problem = std::string(option) + ": the folder " +
               QuotedPath(folder.u8string()) + " does not exist";
    return false;
  }
  if (std::filesystem::is_directory(path, ec)) {
    *problem = std::string(option) + ": " + QuotedPath(file) +
               " is a folder, not a file";
    return false;
  }
  return true;
}

}  // namespace

// Follows links in the last path component only. A file that is no link comes back exactly as it
// was spelled, and a loop of links ends after 40 hops at whichever link was reached.
std::string LinkTarget(const std::string& file) {
  std::error_code ec;
  std::filesystem::path target = FsPath(file);
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, ec);
       ++hops) {
    const std::filesystem::path link =
        std::filesystem::read_symlink(target, ec);
    if (ec) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target == FsPath(file) ? file : target.u8string();
}

namespace {

// Whether a file can be made beside the file, as a save does to replace
// it. A link is followed, as the save follows it.
bool CheckWritable(const char* option, const std::string& file,
                   std::string* problem) {
  const std::filesystem::path target = FsPath(LinkTarget(file));
  if (CanMakeFileBeside(target)) return true;
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  *problem = std::string(option) + ": cannot make files in the folder " +
             QuotedPath(folder.u8string());
  return false;
}

// The file that a save would replace for `file`, whether or not it exists
// yet: its links followed, then the links of its folders.
std::filesystem::path SavedFile(const std::string& file) {
  std::error_code ec;
  // Made absolute first, since weakly_canonical may leave a path relative when no leading part of
  // it exists, and it would then differ from the absolute spelling of the same file.
  const std::filesystem::path target =
      std::filesystem::absolute(FsPath(LinkTarget(file)), ec);
  const std::filesystem::path resolved =
      std::filesystem::weakly_canonical(target, ec);
  return ec ? target.lexically_normal() : resolved;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  const std::filesystem::path pa = FsPath(a);
  const std::filesystem::path pb = FsPath(b);
  // Compares identity on disk, so hard links match too. It yields false when a file does not exist
  // yet, and the resolved paths decide then.
  if (std::filesystem::equivalent(pa, pb, ec)) return true;
  return SavedFile(a) == SavedFile(b);
}

}  // namespace

// A command counted as read-only here skips the writability probe in CheckRequest.
bool IsReadOnly(Command command) {
  switch (command) {
    case Command::kGet:
    case Command::kList:
    case Command::kLevel:
    case Command::kVectorGet:
    case Command::kDump:
    case Command::kWatch:
      return true;
    case Command::kSet:
    case Command::kDelete:
    case Command::kVectorSet:
      return false;
  }
  return true;
}

bool CheckRequest(const Request& r, ParsedValue* value, std::string* problem) {
  const bool registry = r.has_registry;
  // Either option selects the JSON store, so that half a pair reaches the message naming the
  // missing one.
  const bool json = r.has_private || r.has_shared;
  if (registry && json) {
    *problem =
        "--registry cannot be combined with --private and --shared: give "
        "one store";
    return false;
  }
  if (registry) {
    if (r.registry_path.empty()) {
      *problem = "--registry needs a key path";
      return false;
    }
    if (!IsValidUtf8(r.registry_path)) {
      *problem = "the registry path is not valid UTF-8";
      return false;
    }
  } else if (json) {
    if (!r.has_private || !r.has_shared) {
      *problem = std::string("--") + (r.has_private ? "shared" : "private") +
                 " is missing: the JSON store needs both --private FILE "
                 "and --shared FILE";
      return false;
    }
    if (!CheckFile("--private", r.private_file, problem) ||
        !CheckFile("--shared", r.shared_file, problem)) {
      return false;
    }
    // Runs after both CheckFile calls, so the folders of both files are known to exist.
    if (SameFile(r.private_file, r.shared_file)) {
      *problem = "--private and --shared name the same file";
      return false;
    }
    // A save writes the shared file first; finding out only at the
    // private one that its folder takes no files would leave one file
    // changed by a failed command.
    if (!IsReadOnly(r.command) &&
        (!CheckWritable("--private", r.private_file, problem) ||
         !CheckWritable("--shared", r.shared_file, problem))) {
      return false;
    }
  } else if (r.command != Command::kLevel) {
    *problem =
        "no store given: use --private FILE --shared FILE (JSON store) or "
        "--registry PATH (registry store)";
    // Only kLevel passes without a store.
    return false;
  }

  if (registry) {
    switch (r.command) {
      case Command::kVectorGet:
      case Command::kVectorSet:
        *problem = "the registry store keeps no string vectors";
        return false;
      case Command::kWatch:
        *problem = "watch follows the JSON store's files only";
        return false;
      case Command::kGet:
        if (!r.has_key) {
          *problem = "get needs a KEY with the registry store";
          return false;
        }
        break;
      default:
        break;
    }
  }

  // An omitted name is accepted, while one given as empty is refused.
  if (r.has_category && !CheckName("category", r.category, problem)) {
    return false;
  }
  if (r.has_key && !CheckName("key", r.key, problem)) return false;
  for (const std::string& v : r.values) {
    if (!IsValidUtf8(v)) {
      *problem = "a value is not valid UTF-8";
      return false;
    }
  }
  // `*value` is filled for kSet alone; vector values get just the UTF-8 test above.
  if (r.command == Command::kSet) {
    std::string error;
    if (!ParseValue(r.value, r.type, value, &error)) {
      *problem = error;
      return false;
    }
  }
  return true;
}

}  // namespace prefs_tool
}  // namespace tessel
