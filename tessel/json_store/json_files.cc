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
#include <string_view>

#include "tessel/foundation/file_access.h"
#include "tessel/json_store/json_common.h"
#include "tessel/json_store/json_convert.h"

namespace tessel {
namespace prefs {
namespace {

const char kPrivateRootMember[] = "This Computer Only";
const char kTimestampMember[] = "timestamp";

// Milliseconds since 1970-01-01 00:00:00 UTC: the system time in 100 ns
// units divided by 10000.
std::uint64_t CurrentTimestamp() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  const auto ticks = std::chrono::duration_cast<Ticks>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t count = ticks.count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count) / 10000;
}

// A file that held bytes that could not be loaded is kept before a save
// replaces it.
bool NeedsBackup(const FileStatus& status) {
  switch (status.load) {
    case FileLoadResult::kNotUtf8:
    case FileLoadResult::kNotJson:
    case FileLoadResult::kNotObject:
      return !status.kept_as_bad;
    default:
      return false;
  }
}

// Copies the current bytes of `path` to "<path>.bad" (replacing an older
// one). True when there was nothing to keep or the copy is on disk.
bool KeepAsBad(const tessel_ustring& path) {
  std::uint64_t length = 0;
  std::unique_ptr<char[]> bytes(utils::ReadFileBytes(path, &length));
  if (bytes == nullptr || length == 0) return !utils::EntryExists(path);
  if (length > UINT32_MAX) return false;
  tessel_ustring bad_path = path;
  bad_path.Append(".bad");
  return utils::WriteFileBytes(bytes.get(), static_cast<std::uint32_t>(length),
                               bad_path);
}

// Writes `text` to `path`, keeping an unloadable old file first. Records the
// outcome in `status`.
bool ReplaceFile(std::string_view text, const tessel_ustring& path,
                 FileStatus& status) {
  bool ok = true;
  if (NeedsBackup(status)) {
    ok = KeepAsBad(path);
    if (ok) status.kept_as_bad = true;
  }
  // Without a copy of an unloadable file, replacing it would destroy the
  // user's only copy: the save fails instead and the store stays dirty.
  if (ok) {
    ok = text.size() <= UINT32_MAX &&
         utils::WriteFileBytes(text.data(),
                               static_cast<std::uint32_t>(text.size()), path);
  }
  status.save = ok ? FileSaveResult::kSaved : FileSaveResult::kFailed;
  return ok;
}

}  // namespace

void JsonCommon::LoadSharedPreferences() {
  const auto guard = lock_.Exclusive();
  FileStatus status;
  JsonFileReader reader;
  status.load = reader.Read(shared_path_);
  // Missing, empty, unreadable and non-UTF-8 files all read as empty text.
  dirty_ = status.load == FileLoadResult::kMissing ||
           status.load == FileLoadResult::kUnreadable ||
           status.load == FileLoadResult::kNotUtf8;
  if (status.load == FileLoadResult::kLoaded) {
    for (int level = kSharedForAllComputers; level < kShareLevelCount;
         ++level) {
      const rapidjson::Value* member =
          reader.FindMember(kShareLevelNames[level]);
      if (member == nullptr) continue;
      if (!ReadLevelObject(*member, level_values_[level])) {
        status.load = FileLoadResult::kNotObject;
      }
    }
    const rapidjson::Value* timestamp = reader.FindMember(kTimestampMember);
    if (timestamp != nullptr && timestamp->IsUint64()) {
      timestamp_ = timestamp->GetUint64();
    }
  }
  status.parse_offset = reader.parse_offset();
  status.parse_error = reader.parse_error();
  shared_status_ = status;
}

void JsonCommon::LoadPrivatePreferences() {
  const auto guard = lock_.Exclusive();
  FileStatus status;
  JsonFileReader reader;
  status.load = reader.Read(private_path_);
  if (status.load == FileLoadResult::kLoaded) {
    const rapidjson::Value* member = reader.FindMember(kPrivateRootMember);
    if (member != nullptr && !ReadLevelObject(*member, level_values_[0])) {
      status.load = FileLoadResult::kNotObject;
    }
  }
  status.parse_offset = reader.parse_offset();
  status.parse_error = reader.parse_error();
  private_status_ = status;
}

void JsonCommon::LoadPreferences() {
  const auto guard = lock_.Exclusive();
  LoadLevelData();
  LoadSharedPreferences();
  LoadPrivatePreferences();
}

void JsonCommon::SaveSharedPreferences() {
  const auto guard = lock_.Exclusive();
  JsonFileWriter writer;
  for (int level = kSharedForAllComputers; level < kShareLevelCount; ++level) {
    writer.WriteLevelObject(kShareLevelNames[level], level_values_[level]);
  }
  writer.WriteTimestamp(kTimestampMember, CurrentTimestamp());
  // The store stays dirty while its changes have not reached the disk, so
  // that the save at destruction tries again.
  if (ReplaceFile(writer.Finish(), shared_path_, shared_status_)) {
    dirty_ = false;
  }
}

void JsonCommon::SavePrivatePreferences() {
  const auto guard = lock_.Exclusive();
  JsonFileWriter writer;
  writer.WriteLevelObject(kPrivateRootMember, level_values_[0]);
  if (!ReplaceFile(writer.Finish(), private_path_, private_status_)) {
    dirty_ = true;
  }
}

void JsonCommon::SavePreferences() {
  const auto guard = lock_.Exclusive();
  SaveSharedPreferences();
  SavePrivatePreferences();
}

void JsonCommon::Synchronize() {
  const auto guard = lock_.Exclusive();
  SavePreferences();
}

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

JsonCommon::~JsonCommon() {
  const auto guard = lock_.Exclusive();
  if (delete_prefs_flag_) {
    utils::RemoveFile(private_path_);
    utils::RemoveFile(shared_path_);
  }
  if (save_prefs_flag_ && dirty_) {
    SaveSharedPreferences();
    SavePrivatePreferences();
  }
}

}  // namespace prefs
}  // namespace tessel
