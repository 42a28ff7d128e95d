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

utils::tessel_ustring LockFilePath(const utils::tessel_ustring& guarded_path) {
  const std::wstring path = guarded_path.CStr();
  const std::size_t separator = path.find_last_of(L"\\/:");
  const std::size_t name_start =
      separator == std::wstring::npos ? 0 : separator + 1;
  return utils::tessel_ustring(path.substr(0, name_start) +
                               LockFileName(path.substr(name_start)));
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
  // Closing the handle drops the lock.
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace platform
}  // namespace tessel
