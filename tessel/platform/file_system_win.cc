// File operations on Windows, through the wide-character API. Paths are the
// text's units, unchanged.
#include <sys/stat.h>
#include <sys/types.h>
#include <wchar.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tessel/platform/file_system.h"

namespace tessel {
namespace platform {
namespace {

// The mode bits of the C library's status query.
constexpr unsigned kModeRegularFile = 0x8000;
constexpr unsigned kModeOwnerWrite = 0x0080;

// Attempts at finding an unused name for the new file.
constexpr int kMaxNameAttempts = 100;

FileFault pending_fault = FileFault::kNone;

// True once for the step that the test seam chose.
bool FaultAt(FileFault step) {
  if (pending_fault != step) return false;
  pending_fault = FileFault::kNone;
  return true;
}

// Owns a file handle; INVALID_HANDLE_VALUE holds none.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now; false when the system reports an error.
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// Deletes the file at a path when it goes out of scope, unless released.
class DeleteOnExit {
 public:
  explicit DeleteOnExit(std::wstring path) : path_(std::move(path)) {}
  ~DeleteOnExit() {
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }
  DeleteOnExit(const DeleteOnExit&) = delete;
  DeleteOnExit& operator=(const DeleteOnExit&) = delete;

  void Release() { path_.clear(); }

 private:
  std::wstring path_;
};

// Writes all `size` bytes; a short write is continued, never taken as done.
bool WriteAll(HANDLE file, const char* bytes, DWORD size) {
  DWORD pos = 0;  // bytes[0, pos) are written
  while (pos < size) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes + pos, size - pos, &written, nullptr) ||
        written == 0) {
      return false;
    }
    pos += written;
  }
  return true;
}

// The folder part of a path including its final separator (or the "C:" of a
// drive-relative path), or "" for a bare name.
std::wstring FolderPrefix(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  return std::wstring();
}

// Replaces `*path` by the path of the file that it finally names, so that a
// symbolic link stays in place and the file it points to is replaced. Links
// are not always reported as reparse points (Wine shows the host's links as
// plain files), so every existing entry is asked. False when a reparse point
// cannot be resolved; any other entry that cannot be asked keeps its path.
bool FollowLinks(std::wstring* path, DWORD attributes) {
  const bool reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  UniqueHandle file(::CreateFileW(
      path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return !reparse_point;
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(
        file.get(), &final_path[0], static_cast<DWORD>(final_path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return !reparse_point;
    if (n < final_path.size()) {
      final_path.resize(n);
      break;
    }
    final_path.resize(n);  // n counts the terminating NUL here
  }
  *path = final_path;
  return true;
}

// A file name that no other writer picks: the process id and a counter, with
// clock bits against a process of the same id that left a file behind.
std::wstring UniqueTempName() {
  static std::atomic<std::uint32_t> counter{0};
  LARGE_INTEGER clock;
  ::QueryPerformanceCounter(&clock);
  char name[80];
  std::snprintf(name, sizeof name, ".tessel-%lx-%x-%llx.tmp",
                static_cast<unsigned long>(  // NOLINT(runtime/int)
                    ::GetCurrentProcessId()),
                static_cast<unsigned>(counter.fetch_add(1)),
                static_cast<unsigned long long>(  // NOLINT(runtime/int)
                    clock.QuadPart & 0xFFFFFFFFFFll));
  return std::wstring(name, name + std::char_traits<char>::length(name));
}

}  // namespace

void SetFileFaultForTesting(FileFault step) { pending_fault = step; }

bool QueryEntry(const utils::tessel_ustring& path, EntryStatus* status) {
  struct _stat64 st;
  if (::_wstat64(path.CStr(), &st) != 0) return false;
  status->regular_file = (st.st_mode & kModeRegularFile) != 0;
  status->owner_writable = (st.st_mode & kModeOwnerWrite) != 0;
  return true;
}

bool ReadWholeFile(const utils::tessel_ustring& path,
                   std::unique_ptr<char[]>* data, std::uint64_t* size) {
  UniqueHandle file(::CreateFileW(path.CStr(), FILE_GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return false;
  }
  // Sizes are 32-bit; a file of 4 GiB or more is not read.
  DWORD high = 0;
  const DWORD low = ::GetFileSize(file.get(), &high);
  if ((low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) || high != 0 ||
      std::uint64_t{low} + 1 > SIZE_MAX) {
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[std::size_t{low} + 1]);
  DWORD pos = 0;  // buffer[0, pos) holds the bytes read so far
  while (pos < low) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer.get() + pos, low - pos, &read,
                    nullptr)) {
      return false;
    }
    if (read == 0) break;
    pos += read;
  }
  buffer[pos] = 0;
  *data = std::move(buffer);
  *size = pos;
  return true;
}

bool ReplaceFileContent(const utils::tessel_ustring& path, const void* bytes,
                        std::uint32_t size) {
  std::wstring target = path.CStr();
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (!FollowLinks(&target, attributes)) return false;
    attributes = ::GetFileAttributesW(target.c_str());
  }
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists ? (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
             : ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  const std::wstring folder = FolderPrefix(target);
  if (folder.size() == target.size()) return false;  // ends in a separator

  // No other opener is admitted while the new file is open.
  std::wstring temp;
  HANDLE raw_file = INVALID_HANDLE_VALUE;
  if (FaultAt(FileFault::kCreate)) return false;
  for (int attempt = 0;
       attempt < kMaxNameAttempts && raw_file == INVALID_HANDLE_VALUE;
       ++attempt) {
    temp = folder + UniqueTempName();
    raw_file =
        ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw_file == INVALID_HANDLE_VALUE &&
        ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  if (raw_file == INVALID_HANDLE_VALUE) return false;
  // Declared before the handle, so that the handle is closed first.
  DeleteOnExit delete_temp(temp);
  UniqueHandle file(raw_file);

  if (FaultAt(FileFault::kWrite) ||
      !WriteAll(file.get(), static_cast<const char*>(bytes), size)) {
    return false;
  }
  if (FaultAt(FileFault::kFlush) || !::FlushFileBuffers(file.get()) ||
      !file.Close()) {
    return false;
  }
  // A read-only old file gives up that attribute so that it can be replaced,
  // and gets it back when the replacement fails.
  const bool read_only = exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (FaultAt(FileFault::kSetPermissions) ||
      (read_only &&
       !::SetFileAttributesW(target.c_str(),
                             attributes & ~FILE_ATTRIBUTE_READONLY))) {
    return false;
  }
  if (FaultAt(FileFault::kRename) ||
      !::MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (read_only) ::SetFileAttributesW(target.c_str(), attributes);
    return false;
  }
  delete_temp.Release();
  return true;
}

void DeleteRegularFile(const utils::tessel_ustring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.CStr());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.CStr(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  ::DeleteFileW(path.CStr());
}

}  // namespace platform
}  // namespace tessel
