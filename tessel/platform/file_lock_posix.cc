// Lock files and file identities on POSIX systems. Paths are the UTF-8 of the
// text.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tessel/platform/file_lock.h"
#include "tessel/platform/file_names.h"

namespace tessel {
namespace platform {
namespace {

// Pause between two attempts at a lock that another process holds.
constexpr std::chrono::milliseconds kRetryPause{5};

FileError SystemError(int code) {
  return FileError::FromSystemCode(static_cast<std::uint32_t>(code));
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One non-blocking attempt at the exclusive lock: 1 taken, 0 held elsewhere,
// -1 an error (errno set). Open-file-description locks belong to the open
// file, like flock, but also work over NFS; both go with the process.
int TryLock(int fd) {
#if defined(F_OFD_SETLK)
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 1;
  if (errno == EAGAIN || errno == EACCES || errno == EINTR) return 0;
  if (errno != EINVAL) return -1;
    // A kernel without them: flock.
#endif
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
  return errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Opens the lock file, creating it when missing. A lock file made here gets
// the guarded file's permission bits (owner-only when that is missing too),
// so that it reveals no more about the file than the file itself.
int OpenLockFile(const std::string& lock_path, const std::string& guarded,
                 FileError* error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = OpenRetrying(lock_path.c_str(),
                          O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd >= 0) return fd;
    if (errno != ENOENT) break;
    struct stat st;
    const mode_t mode = ::stat(guarded.c_str(), &st) == 0
                            ? (st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO))
                            : (S_IRUSR | S_IWUSR);
    fd = OpenRetrying(
        lock_path.c_str(),
        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
        S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      // Not narrowed by the umask; the owner can always open it again.
      if (::fchmod(fd, mode | S_IRUSR | S_IWUSR) != 0) {
        *error = SystemError(errno);
        ::close(fd);
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) break;  // else another process just made it
  }
  *error = SystemError(errno);
  return -1;
}

}  // namespace

namespace {

// `path` with every symbolic link resolved, or empty when that fails.
std::string RealPath(const std::string& path) {
  // Held so that a failed copy below still frees it.
  const std::unique_ptr<char, void (*)(void*)> real(
      ::realpath(path.c_str(), nullptr), &std::free);
  return real == nullptr ? std::string() : std::string(real.get());
}

}  // namespace

utils::tessel_ustring LockFilePath(const utils::tessel_ustring& guarded_path) {
  const std::string path = guarded_path.ToUtf8();
  // The file itself when it exists; else the name in its folder, the
  // folder's links resolved; else the path as given.
  std::string resolved = RealPath(path);
  if (resolved.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                            : path.substr(0, slash);
    const std::string real_folder = RealPath(folder);
    const std::string name =
        slash == std::string::npos ? path : path.substr(slash + 1);
    resolved =
        real_folder.empty()
            ? path
            : real_folder + (real_folder.back() == '/' ? "" : "/") + name;
  }
  const auto beside = [](const std::string& file) {
    const std::size_t slash = file.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    return utils::tessel_ustring(folder +
                                 LockFileName(file.substr(folder.size())));
  };
  // A link may lead to a name that is not UTF-8: then the lock stays beside
  // the path as given.
  utils::tessel_ustring lock_path = beside(resolved);
  return lock_path.IsEmpty() ? beside(path) : lock_path;
}

FileError QueryFileIdentity(const utils::tessel_ustring& path,
                            FileIdentity* identity) {
  struct stat st;
  if (::stat(path.ToUtf8().c_str(), &st) != 0) {
    if (errno == ENOENT) {
      *identity = FileIdentity();
      return FileError();
    }
    return SystemError(errno);
  }
  identity->exists = true;
  identity->volume = static_cast<std::uint64_t>(st.st_dev);
  identity->index = static_cast<std::uint64_t>(st.st_ino);
  identity->size = static_cast<std::uint64_t>(st.st_size);
  identity->modified =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
      static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return FileError();
}

LockResult FileLock::Acquire(const utils::tessel_ustring& lock_path,
                             const utils::tessel_ustring& guarded_path,
                             std::chrono::milliseconds wait, FileError* error) {
  Release();
  const int fd = OpenLockFile(lock_path.ToUtf8(), guarded_path.ToUtf8(), error);
  if (fd < 0) return LockResult::kFailed;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  LockResult result = LockResult::kTimedOut;
  for (;;) {
    const int taken = TryLock(fd);
    if (taken == 1) {
      handle_ = fd;
      return LockResult::kLocked;
    }
    if (taken < 0) {
      *error = SystemError(errno);
      result = LockResult::kFailed;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  ::close(fd);
  return result;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  // Closing the descriptor drops the lock.
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace platform
}  // namespace tessel
