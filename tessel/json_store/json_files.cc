// The preference files of the JSON store: loading, saving, deleting, the
// save and delete flags and the destructor's file actions.
//
// Both files are JSON in UTF-8 without a byte-order mark, written with
// 4-space indentation and no final line break. The private file's root holds
// one member, "This Computer Only"; the shared file's root holds the six
// shared levels, always in level order, and "timestamp".

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "tessel/foundation/file_access.h"
#include "tessel/json_store/json_common.h"
#include "tessel/json_store/flat_level.h"
#include "tessel/json_store/json_convert.h"
#include "tessel/json_store/json_files_testing.h"
#include "tessel/platform/env.h"
#include "tessel/platform/file_lock.h"

namespace tessel {
namespace prefs {
namespace {

const char kPrivateRootMember[] = "This Computer Only";
const char kTimestampMember[] = "timestamp";
// Short enough for the small-string buffer: assigning it needs no memory.
const char kOutOfMemory[] = "out of memory";

void (*save_locked_hook)() = nullptr;
std::chrono::milliseconds save_lock_wait{0};

// The root member that holds `level` in its file.
tessel_ustring LevelMemberName(int level) {
  return level == kThisComputerOnly ? tessel_ustring(kPrivateRootMember)
                                    : kShareLevelNames[level];
}

// Whether the content of a file with this load result is known: it was read
// (whether or not it loaded), or there was none.
bool ContentWasRead(FileLoadResult load) {
  return load != FileLoadResult::kUnreadable &&
         load != FileLoadResult::kTooLarge &&
         load != FileLoadResult::kNotLoaded;
}

// The disk's level with a store's changes on top: a pair the store wrote or
// deleted takes the store's value or deletion, a category the store deleted
// goes whole, every other pair keeps what is on disk. Deletions come first:
// a pair written since its deletion is in memory again.
template <typename LevelChanges>
void ApplyChanges(const CategoryValueMap& memory, const LevelChanges& deleted,
                  const std::unordered_set<const void*>& written,
                  bool all_written, CategoryValueMap& disk) {
  for (const auto& [category, change] : deleted) {
    const auto memory_it = memory.find(category);
    if (change.deleted) {
      disk.erase(category);
      // Made again since (a category that stays empty included).
      if (memory_it != memory.end()) disk[memory_it->first];
    }
    const auto disk_it = disk.find(category);
    if (disk_it == disk.end()) continue;
    for (const tessel_ustring& key : change.keys) disk_it->second.erase(key);
    // As in memory, where the last deletion in a category removes it.
    if (disk_it->second.empty() && memory_it == memory.end()) {
      disk.erase(disk_it);
    }
  }
  if (!all_written && written.empty()) return;
  for (const auto& [category, keys] : memory) {
    KeyValueMap* target = nullptr;
    for (const auto& entry : keys) {
      if (!all_written && written.count(&entry) == 0) continue;
      if (target == nullptr) target = &disk[category];
      (*target)[entry.first] = entry.second;
    }
  }
}

// Milliseconds since 1970-01-01 00:00:00 UTC (the system time in 100 ns
// units divided by 10000), from the environment's clock.
std::uint64_t CurrentTimestamp() {
  const std::int64_t now = platform::GetEnv()->NowMillis();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// Whether a file with this load result held bytes that do not load: such a
// version is kept as ".bad" before a save replaces it.
bool Unloadable(FileLoadResult load) {
  switch (load) {
    case FileLoadResult::kNotUtf8:
    case FileLoadResult::kNotJson:
    case FileLoadResult::kNotObject:
      return true;
    default:
      return false;
  }
}

// Records a failure and its reason. `what` (may be null) names the step.
void SetFailure(FileStatus& status, const char* what,
                const platform::FileError& error) {
  status.reason = what == nullptr ? std::string() : std::string(what) + ": ";
  status.reason += error.Description();
  status.system_code = error.system_code;
}

bool NamesAFile(const tessel_ustring& path) {
  return !path.IsEmpty() && path.GetUnits().find(tessel_ustring::Unit{0}) ==
                                tessel_ustring::Units::npos;
}

// Writes `text` to `path`, keeping the old file as ".bad" first when
// `keep_bad`. Records the outcome in `status`; `*replaced` tells whether the
// new file took the old one's place, which it may have done on a failure
// too (see FileError::replaced).
bool ReplaceFile(std::string_view text, const tessel_ustring& path,
                 bool keep_bad, FileStatus& status, bool* replaced) {
  status.save = FileSaveResult::kFailed;
  *replaced = false;
  if (!NamesAFile(path)) {
    status.reason = "no file name";
    status.system_code = 0;
    return false;
  }
  platform::Env* env = platform::GetEnv();
  if (keep_bad) {
    // Without a copy of an unloadable file, replacing it would destroy the
    // user's only copy: the save fails instead and the store stays dirty.
    const platform::FileError kept = env->KeepBadCopy(path);
    if (!kept.ok()) {
      SetFailure(status, "cannot keep the file that did not load as .bad",
                 kept);
      return false;
    }
    status.kept_as_bad = true;
  }
  const platform::FileError written =
      env->ReplaceFileContent(path, text.data(), text.size());
  *replaced = written.ok() || written.replaced;
  if (!written.ok()) {
    SetFailure(status,
               written.replaced
                   ? "the new file is in place, but the folder could not be "
                     "flushed (a crash may bring the old one back)"
                   : nullptr,
               written);
    return false;
  }
  status.save = FileSaveResult::kSaved;
  return true;
}

}  // namespace

// A file's content read aside, to be taken into the store whole.
struct JsonCommon::LoadedFile {
  FileStatus status;
  platform::FileIdentity identity;
  CategoryValueMap levels[kShareLevelCount];
  // A load keeps each level in the file's text instead (see FlatLevel).
  std::shared_ptr<const FlatLevel> flat[kShareLevelCount];
  bool present[kShareLevelCount] = {};
  bool has_timestamp = false;
  std::uint64_t timestamp = 0;
};

namespace {

// Reads the file at `path`: the members of levels first to last into
// `levels` (or, when `flat` is not null, into `flat`), marking each one
// found in `present`, and the timestamp when asked for.
void ReadPreferenceFile(const tessel_ustring& path, int first_level,
                        int last_level, FileStatus& status,
                        platform::FileIdentity& identity,
                        CategoryValueMap* levels,
                        std::shared_ptr<const FlatLevel>* flat, bool* present,
                        bool* has_timestamp, std::uint64_t* timestamp) {
  FileContent content;
  content.flat = flat != nullptr;
  std::string names[FileContent::kMaxMembers];
  for (int level = first_level; level <= last_level; ++level) {
    const int i = content.member_count++;
    names[i] = LevelMemberName(level).ToUtf8();
    content.names[i] = names[i].data();
    content.name_lengths[i] = names[i].size();
  }
  if (has_timestamp != nullptr) content.timestamp_name = kTimestampMember;
  JsonFileReader reader;
  platform::FileError error;
  status.load = reader.Read(path, &identity, &error, content);
  if (!error.ok()) SetFailure(status, nullptr, error);
  if (status.load == FileLoadResult::kLoaded) {
    for (int i = 0; i < content.member_count; ++i) {
      if (!content.found[i]) continue;
      const int level = first_level + i;
      if (content.is_object[i]) {
        if (flat != nullptr) {
          flat[level] = std::move(content.flat_levels[i]);
        } else {
          levels[level].swap(content.levels[i]);
        }
        present[level] = true;
      } else {
        status.load = FileLoadResult::kNotObject;
      }
    }
    if (has_timestamp != nullptr && content.has_timestamp) {
      *has_timestamp = true;
      *timestamp = content.timestamp;
    }
  }
  status.parse_offset = reader.parse_offset();
  status.parse_error = reader.parse_error();
  // The content's own failures say why in words too.
  if (status.reason.empty()) {
    switch (status.load) {
      case FileLoadResult::kNotUtf8:
        status.reason = "the file is not UTF-8";
        break;
      case FileLoadResult::kNotJson:
        status.reason = "the file is not JSON (at byte " +
                        std::to_string(status.parse_offset) + ": " +
                        status.parse_error + ")";
        break;
      case FileLoadResult::kNotObject:
        status.reason = "the file's root or a level in it is not an object";
        break;
      case FileLoadResult::kTooLarge:
        status.reason = "the file is larger than the largest that loads";
        break;
      default:
        break;
    }
  }
}

}  // namespace

void JsonCommon::ReadSharedFile(const tessel_ustring& path, LoadedFile& file) {
  ReadPreferenceFile(path, kSharedForAllComputers, kAndroidOnly, file.status,
                     file.identity, file.levels, file.flat, file.present,
                     &file.has_timestamp, &file.timestamp);
}

void JsonCommon::ReadPrivateFile(const tessel_ustring& path, LoadedFile& file) {
  ReadPreferenceFile(path, kThisComputerOnly, kThisComputerOnly, file.status,
                     file.identity, file.levels, file.flat, file.present,
                     nullptr, nullptr);
}

void JsonCommon::TakeLoadedFile(LoadedFile& file, int first_level,
                                int last_level, FileStatus& status,
                                FileSeen& seen) noexcept {
  for (int level = first_level; level <= last_level; ++level) {
    if (file.present[level]) {
      // A flat level leaves the maps empty; the old content goes with
      // `file`.
      level_values_[level].swap(file.levels[level]);
      flat_[level] = std::move(file.flat[level]);
      hidden_[level].clear();
      hidden_count_[level] = 0;
      index_[level].Rebuild(level_values_[level]);
      changes_[level].clear();
      written_.nodes[level].clear();
      written_.all[level] = false;
    } else {
      // What the level holds did not come from the file: it is the store's
      // to write.
      written_.all[level] = true;
    }
  }
  seen.known = ContentWasRead(file.status.load);
  seen.unloadable = Unloadable(file.status.load);
  seen.exists = file.identity.exists;
  seen.volume = file.identity.volume;
  seen.index = file.identity.index;
  seen.size = file.identity.size;
  seen.modified = file.identity.modified;
  status = std::move(file.status);
}

namespace {

// Missing, empty, unreadable and non-UTF-8 files leave the shared levels
// unsaved.
bool SharedLoadLeavesDirty(FileLoadResult load) {
  return load == FileLoadResult::kMissing ||
         load == FileLoadResult::kUnreadable ||
         load == FileLoadResult::kNotUtf8 || load == FileLoadResult::kTooLarge;
}

}  // namespace

void JsonCommon::LoadSharedPreferences() {
  const auto guard = lock_.Exclusive();
  try {
    LoadedFile file;
    ReadSharedFile(shared_path_, file);
    const bool dirty = SharedLoadLeavesDirty(file.status.load);
    if (file.has_timestamp) timestamp_ = file.timestamp;
    TakeLoadedFile(file, kSharedForAllComputers, kAndroidOnly, shared_status_,
                   shared_seen_);
    dirty_ = dirty || HasUnsavedChanges();
  } catch (...) {
    shared_status_.reason = kOutOfMemory;
  }
}

void JsonCommon::LoadPrivatePreferences() {
  const auto guard = lock_.Exclusive();
  try {
    LoadedFile file;
    ReadPrivateFile(private_path_, file);
    TakeLoadedFile(file, kThisComputerOnly, kThisComputerOnly, private_status_,
                   private_seen_);
  } catch (...) {
    private_status_.reason = kOutOfMemory;
  }
}

void JsonCommon::LoadPreferences() {
  const auto guard = lock_.Exclusive();
  try {
    LoadFiles();
  } catch (...) {
    shared_status_.reason = kOutOfMemory;
    private_status_.reason = kOutOfMemory;
  }
}

void JsonCommon::OpenFiles(const tessel_ustring& private_path,
                           const tessel_ustring& shared_path) {
  const auto guard = lock_.Exclusive();
  // Loading the same files again would throw away the changes not saved.
  if (private_path_.GetUnits() == private_path.GetUnits() &&
      shared_path_.GetUnits() == shared_path.GetUnits()) {
    return;
  }
  try {
    tessel_ustring new_private = private_path;
    tessel_ustring new_shared = shared_path;
    LoadFiles(&new_private, &new_shared);
  } catch (...) {
    // Out of memory: the old paths and content stay.
    shared_status_.reason = kOutOfMemory;
    private_status_.reason = kOutOfMemory;
  }
}

void JsonCommon::LoadFiles(tessel_ustring* new_private,
                           tessel_ustring* new_shared) {
  // Everything is read before anything is taken, so that a failure leaves
  // the store as it was.
  auto shared = std::make_unique<LoadedFile>();
  auto private_file = std::make_unique<LoadedFile>();
  ReadSharedFile(new_shared != nullptr ? *new_shared : shared_path_, *shared);
  ReadPrivateFile(new_private != nullptr ? *new_private : private_path_,
                  *private_file);
  const bool dirty = SharedLoadLeavesDirty(shared->status.load);
  // From here on nothing fails.
  if (new_private != nullptr && new_shared != nullptr) {
    private_path_ = std::move(*new_private);
    shared_path_ = std::move(*new_shared);
    // Nothing in memory came from the new files: all of it is the store's
    // to write, except the levels that the files hold, which take theirs.
    private_seen_ = FileSeen();
    shared_seen_ = FileSeen();
    written_.MarkAll();
  }
  level_table_ = true;
  level_map_.clear();
  if (shared->has_timestamp) timestamp_ = shared->timestamp;
  TakeLoadedFile(*shared, kSharedForAllComputers, kAndroidOnly, shared_status_,
                 shared_seen_);
  TakeLoadedFile(*private_file, kThisComputerOnly, kThisComputerOnly,
                 private_status_, private_seen_);
  // A level that its file does not hold keeps what the store had in it,
  // which only a save can keep.
  dirty_ = dirty || HasUnsavedChanges();
}

bool JsonCommon::HasUnsavedChanges() const noexcept {
  for (int level = 0; level < kShareLevelCount; ++level) {
    if (!written_.nodes[level].empty() || !changes_[level].empty() ||
        (written_.all[level] && !LevelEmpty(level))) {
      return true;
    }
  }
  return false;
}

// The lock files of one save, held from before the store is looked at until
// the save ends.
struct JsonCommon::SaveLocks {
  bool shared_wanted = false;
  bool private_wanted = false;
  platform::FileLock shared;
  platform::FileLock private_file;
  bool shared_held = false;
  bool private_held = false;
  // Why a lock was not had.
  FileStatus shared_failure;
  FileStatus private_failure;
};

namespace {

// Takes the lock file beside `path`. A path that names nothing needs none
// (its save fails anyway).
bool LockForSave(const tessel_ustring& path, platform::FileLock& lock,
                 FileStatus& failure) {
  if (!NamesAFile(path)) return true;
  const tessel_ustring lock_path = platform::LockFilePath(path);
  const std::chrono::milliseconds wait =
      save_lock_wait.count() > 0 ? save_lock_wait : kSaveLockWait;
  platform::FileError error;
  switch (lock.Acquire(lock_path, path, wait, &error)) {
    case platform::LockResult::kLocked:
      return true;
    case platform::LockResult::kTimedOut:
      failure.reason = "timed out waiting for another process's save";
      failure.system_code = 0;
      return false;
    case platform::LockResult::kFailed:
      break;
  }
  SetFailure(failure, "cannot lock <file>.lock", error);
  return false;
}

void FailSave(FileStatus& status, const FileStatus& failure) {
  status.save = FileSaveResult::kFailed;
  status.reason = failure.reason;
  status.system_code = failure.system_code;
}

}  // namespace

void JsonCommon::SaveFiles(bool shared, bool private_file) {
  // The lock files are waited for without the store's lock, which is taken
  // only once they are held: a save that waits on another process never
  // keeps this process's other threads from the store.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    tessel_ustring shared_path;
    tessel_ustring private_path;
    {
      const auto guard = lock_.Shared();
      shared_path = shared_path_;
      private_path = private_path_;
    }
    SaveLocks locks;
    locks.shared_wanted = shared;
    locks.private_wanted = private_file;
    // The shared file first, then the private one: every saver takes them
    // in this order, so two saves never wait on each other in a circle.
    if (shared) {
      locks.shared_held =
          LockForSave(shared_path, locks.shared, locks.shared_failure);
    }
    if (private_file) {
      // One file named twice (or reached through a link) is locked once: a
      // second lock of it would wait on the first.
      const bool same_file =
          shared && locks.shared_held &&
          platform::LockFilePath(private_path)
                  .Compare(platform::LockFilePath(shared_path)) == 0;
      locks.private_held =
          same_file ||
          LockForSave(private_path, locks.private_file, locks.private_failure);
    }
    const auto guard = lock_.Exclusive();
    const bool paths_kept = shared_path.Compare(shared_path_) == 0 &&
                            private_path.Compare(private_path_) == 0;
    if (paths_kept) {
      SaveFilesLocked(locks);
      return;
    }
    // Another thread set other paths while this save waited: the locks
    // held are those of the old files.
    if (attempt == kAttempts) {
      FileStatus failure;
      failure.reason = "the file paths changed while the save waited";
      if (shared) FailSave(shared_status_, failure);
      if (private_file) FailSave(private_status_, failure);
      dirty_ = true;
      return;
    }
  }
}

void JsonCommon::SaveFilesLocked(const SaveLocks& locks) {
  if (save_locked_hook != nullptr) save_locked_hook();
  bool all_saved = true;
  if (locks.shared_wanted) {
    if (!locks.shared_held) {
      FailSave(shared_status_, locks.shared_failure);
      all_saved = false;
    } else if (!SaveFileLocked(shared_path_, kSharedForAllComputers,
                               kAndroidOnly, shared_status_, shared_seen_)) {
      all_saved = false;
    }
  }
  if (locks.private_wanted) {
    if (!locks.private_held) {
      FailSave(private_status_, locks.private_failure);
      dirty_ = true;
      all_saved = false;
    } else if (!SaveFileLocked(private_path_, kThisComputerOnly,
                               kThisComputerOnly, private_status_,
                               private_seen_)) {
      dirty_ = true;
      all_saved = false;
    }
  }
  // The store stays dirty while its changes have not reached the disk, so
  // that the save at destruction tries again: a save of one file leaves the
  // other file's changes pending.
  if (all_saved) dirty_ = HasUnsavedChanges();
}

bool JsonCommon::SaveFileLocked(const tessel_ustring& path, int first_level,
                                int last_level, FileStatus& status,
                                FileSeen& seen) {
  try {
    platform::FileIdentity now;
    if (NamesAFile(path)) {
      const platform::FileError error = platform::QueryFileIdentity(path, &now);
      if (!error.ok()) {
        status.save = FileSaveResult::kFailed;
        SetFailure(status, nullptr, error);
        return false;
      }
    }
    const bool changed = !seen.known || seen.exists != now.exists ||
                         seen.volume != now.volume || seen.index != now.index ||
                         seen.size != now.size || seen.modified != now.modified;
    // The disk's levels with this store's changes on top, when they are
    // written instead of the store's own.
    std::unique_ptr<LoadedFile> disk;
    FileLoadResult disk_load = status.load;
    const bool reread =
        now.exists && changed && (merge_on_save_ || !seen.known);
    if (reread) {
      disk = std::make_unique<LoadedFile>();
      ReadPreferenceFile(path, first_level, last_level, disk->status,
                         disk->identity, disk->levels, nullptr, disk->present,
                         nullptr, nullptr);
      disk_load = disk->status.load;
      switch (disk_load) {
        case FileLoadResult::kUnreadable:
        case FileLoadResult::kTooLarge:
          // Replacing what could not be read would destroy it.
          FailSave(status, disk->status);
          return false;
        case FileLoadResult::kLoaded:
          if (merge_on_save_) break;
          disk.reset();
          break;
        default:
          // Nothing to merge: empty, or bytes that do not load (kept as .bad
          // below before they are replaced).
          disk.reset();
          break;
      }
      if (disk != nullptr) {
        // The merge works on the levels' maps.
        for (int level = first_level; level <= last_level; ++level) {
          Materialize(level);
        }
        for (int level = first_level; level <= last_level; ++level) {
          // A level that the file does not hold stays what the store holds,
          // as a load keeps it (and all of it counts as the store's own).
          if (!disk->present[level]) disk->levels[level] = level_values_[level];
          ApplyChanges(level_values_[level], changes_[level],
                       written_.nodes[level], written_.all[level],
                       disk->levels[level]);
        }
      }
    }

    JsonFileWriter writer;
    for (int level = first_level; level <= last_level; ++level) {
      if (disk != nullptr) {
        writer.WriteLevelObject(LevelMemberName(level), disk->levels[level]);
      } else if (flat_[level] != nullptr) {
        // A level still in its file's text is written from it, and stays.
        writer.WriteLevelObject(LevelMemberName(level), *flat_[level],
                                hidden_[level], level_values_[level]);
      } else {
        writer.WriteLevelObject(LevelMemberName(level), level_values_[level]);
      }
    }
    if (first_level != kThisComputerOnly) {
      writer.WriteTimestamp(kTimestampMember, CurrentTimestamp());
    }
    const std::string_view text = writer.Finish();
    if (text.size() > kMaxPreferenceFileSize) {
      // No load would take it: the file stays as it was.
      status.save = FileSaveResult::kFailed;
      status.reason = "the file would be larger than the largest that loads";
      status.system_code = 0;
      return false;
    }
    // A version of the file that did not load is kept before it is replaced,
    // once per version: the one read now, or the one seen before (which a
    // save of this store's own content replaced).
    FileStatus attempt = status;
    if (reread) attempt.kept_as_bad = false;
    const bool keep_bad =
        now.exists && (reread ? Unloadable(disk_load)
                              : seen.unloadable && !status.kept_as_bad);
    bool replaced = false;
    const bool saved = ReplaceFile(text, path, keep_bad, attempt, &replaced);
    if (!saved && !replaced) {
      status.save = FileSaveResult::kFailed;
      status.kept_as_bad = attempt.kept_as_bad;
      status.reason = std::move(attempt.reason);
      status.system_code = attempt.system_code;
      return false;
    }
    platform::FileIdentity written;
    const bool written_known = platform::QueryFileIdentity(path, &written).ok();
    // From here on nothing fails.
    for (int level = first_level; level <= last_level; ++level) {
      // The index stays as it is unless the merged content took the
      // level's place, or it was off.
      if (disk != nullptr) level_values_[level].swap(disk->levels[level]);
      if (disk != nullptr || !index_[level].IsOn()) {
        index_[level].Rebuild(level_values_[level]);
      }
      changes_[level].clear();
      written_.nodes[level].clear();
      written_.all[level] = false;
    }
    seen.known = written_known && written.exists;
    seen.unloadable = false;
    seen.exists = written.exists;
    seen.volume = written.volume;
    seen.index = written.index;
    seen.size = written.size;
    seen.modified = written.modified;
    status.kept_as_bad = attempt.kept_as_bad;
    if (!saved) {
      // The file holds what this store wrote, so its changes are no longer
      // its own to merge; but the replacement may not survive a crash: the
      // save counts as failed and the store stays dirty, so that a later
      // save writes the file again.
      status.save = FileSaveResult::kFailed;
      status.reason = std::move(attempt.reason);
      status.system_code = attempt.system_code;
      dirty_ = true;
      return false;
    }
    status.save = FileSaveResult::kSaved;
    status.reason.clear();
    status.system_code = 0;
    return true;
  } catch (...) {
    status.save = FileSaveResult::kFailed;
    status.reason = kOutOfMemory;
    status.system_code = 0;
    return false;
  }
}

void JsonCommon::SaveSharedPreferences() {
  try {
    SaveFiles(true, false);
  } catch (...) {
    // Out of memory before the save began: nothing changed.
  }
}

void JsonCommon::SavePrivatePreferences() {
  try {
    SaveFiles(false, true);
  } catch (...) {
    const auto guard = lock_.Exclusive();
    dirty_ = true;
  }
}

void JsonCommon::SavePreferences() {
  try {
    SaveFiles(true, true);
  } catch (...) {
    // Out of memory before the save began: nothing changed.
  }
}

void JsonCommon::Synchronize() { SavePreferences(); }

std::uint64_t JsonCommon::ReadTimestamp() {
  const auto guard = lock_.Shared();
  return timestamp_;
}

void JsonCommon::DeletePreferences() {
  const auto guard = lock_.Exclusive();
  utils::RemoveFile(private_path_);
  utils::RemoveFile(shared_path_);
}

void JsonCommon::SetSavePrefsFlag(bool save_flag, bool delete_flag) {
  const auto guard = lock_.Exclusive();
  save_prefs_flag_ = save_flag;
  delete_prefs_flag_ = delete_flag;
}

bool JsonCommon::GetSavePrefsFlag() const {
  const auto guard = lock_.Shared();
  return save_prefs_flag_;
}

void JsonCommon::SaveOnDestruction() noexcept {
  try {
    // No other thread uses a store that is being destroyed; the flags are
    // read under the lock all the same, and the save takes it itself.
    bool delete_files = false;
    bool save = false;
    {
      const auto guard = lock_.Exclusive();
      delete_files = delete_prefs_flag_;
      save = save_prefs_flag_ && dirty_;
    }
    if (delete_files) {
      utils::RemoveFile(private_path_);
      utils::RemoveFile(shared_path_);
    }
    if (save) SaveFiles(true, true);
  } catch (...) {
    // A save that could not run leaves the files as they were.
  }
}

JsonCommon::~JsonCommon() { SaveOnDestruction(); }

void SetSaveLockedHookForTesting(void (*hook)()) { save_locked_hook = hook; }

void SetSaveLockWaitForTesting(std::chrono::milliseconds wait) {
  save_lock_wait = wait;
}

}  // namespace prefs
}  // namespace tessel
