// Lock files and file identities on Windows, through the wide-character API.
// Paths are the text's units, unchanged.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tessel/platform/file_lock.h"
#include "tessel/platform/file_names.h"

namespace tessel {
namespace platform {
namespace {

// Pause between two attempts at a lock that another process holds.
constexpr DWORD kRetryPauseMs = 5;

FileError SystemError(DWORD code) {
  return FileError::FromSystemCode(static_cast<std::uint32_t>(code));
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
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// Every other opener may read, write, rename and delete alongside: the lock
// is the byte range, not the open.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

namespace {

// The system's own spelling of the path of the existing file or folder at
// `path` ("\\?\C:\..." with links followed and each name as stored), or
// empty when it cannot be opened.
std::wstring FinalPathOf(const std::wstring& path) {
  UniqueHandle file(::CreateFileW(path.c_str(), 0, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
  if (!file.valid()) return std::wstring();
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(
        file.get(), &final_path[0], static_cast<DWORD>(final_path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    if (n < final_path.size()) {
      final_path.resize(n);
      return final_path;
    }
    final_path.resize(n);  // n counts the terminating NUL here
  }
}

}  // namespace

utils::tessel_ustring LockFilePath(const utils::tessel_ustring& guarded_path) {
  const std::wstring path = guarded_path.CStr();
  const std::size_t separator = path.find_last_of(L"\\/:");
  const std::size_t name_start =
      separator == std::wstring::npos ? 0 : separator + 1;
  std::wstring folder = path.substr(0, name_start);
  std::wstring name = path.substr(name_start);
  // The file itself when it exists, as a save replaces the file that its
  // links lead to, and so that every spelling of its name (letter case, a
  // short name) takes one lock; else the name in its folder, the folder
  // resolved; else the path as given.
  const std::wstring resolved = FinalPathOf(path);
  const std::size_t slash = resolved.find_last_of(L'\\');
  if (slash != std::wstring::npos) {
    folder = resolved.substr(0, slash + 1);
    name = resolved.substr(slash + 1);
  } else {
    const std::wstring real_folder =
        FinalPathOf(folder.empty() ? L"." : folder);
    if (!real_folder.empty()) {
      folder = real_folder.back() == L'\\' ? real_folder : real_folder + L'\\';
    }
  }
  return utils::tessel_ustring(folder + LockFileName(name));
}

FileError QueryFileIdentity(const utils::tessel_ustring& path,
                            FileIdentity* identity) {
  // No access but the attributes: a file open elsewhere without sharing can
  // still be queried.
  UniqueHandle file(::CreateFileW(path.CStr(), FILE_READ_ATTRIBUTES, kShareAll,
                                  nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      *identity = FileIdentity();
      return FileError();
    }
    return SystemError(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return SystemError(::GetLastError());
  }
  identity->exists = true;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                    info.nFileIndexLow;
  identity->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                   info.nFileSizeLow;
  identity->modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  return FileError();
}

LockResult FileLock::Acquire(const utils::tessel_ustring& lock_path,
                             const utils::tessel_ustring& /*guarded_path*/,
                             std::chrono::milliseconds wait, FileError* error) {
  Release();
  // A new lock file takes the folder's inherited permissions, as the
  // preference file itself did.
  UniqueHandle file(
      ::CreateFileW(lock_path.CStr(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    *error = SystemError(::GetLastError());
    return LockResult::kFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED range = {};
    if (::LockFileEx(file.get(),
                     LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                     0, &range)) {
      handle_ = reinterpret_cast<std::intptr_t>(file.release());
      return LockResult::kLocked;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      *error = SystemError(code);
      return LockResult::kFailed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return LockResult::kTimedOut;
    }
    ::Sleep(kRetryPauseMs);
  }
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  // Unlocked first: a lock that only the close drops may outlive the close
  // for a while, and another saver waits on it meanwhile.
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED range = {};
  ::UnlockFileEx(file, 0, 1, 0, &range);
  ::CloseHandle(file);
  handle_ = kNone;
}

}  // namespace platform
}  // namespace tessel
