// File operations on POSIX systems. Paths are the UTF-8 of the text.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tessel/platform/file_system.h"

namespace tessel {
namespace platform {
namespace {

// Largest count handed to one read or write call; Linux moves at most about
// 2 GiB per call anyway.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// Links followed when looking for the file that a path finally names; the
// same limit as the kernel's.
constexpr int kMaxLinks = 40;

// Attempts at finding an unused name for the new file.
constexpr int kMaxNameAttempts = 100;

FileFault pending_fault = FileFault::kNone;

// True once for the step that the test seam chose.
bool FaultAt(FileFault step) {
  if (pending_fault != step) return false;
  pending_fault = FileFault::kNone;
  return true;
}

// Owns a file descriptor; -1 holds none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; false when the system reports an error. On Linux the
  // descriptor is gone even when close fails, so it is never closed twice.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

// Removes the file at a path when it goes out of scope, unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

  void Release() { path_.clear(); }

 private:
  std::string path_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads until `size` bytes arrived or the file ended; the count read goes to
// `*done`. False on an error.
bool ReadAll(int fd, char* buffer, std::size_t size, std::size_t* done) {
  std::size_t pos = 0;  // buffer[0, pos) holds the bytes read so far
  while (pos < size) {
    const ssize_t n = ::read(fd, buffer + pos, std::min(size - pos, kMaxChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    pos += static_cast<std::size_t>(n);
  }
  *done = pos;
  return true;
}

// Writes all `size` bytes; a short write is continued, never taken as done.
bool WriteAll(int fd, const char* bytes, std::size_t size) {
  std::size_t pos = 0;  // bytes[0, pos) are written
  while (pos < size) {
    const ssize_t n = ::write(fd, bytes + pos, std::min(size - pos, kMaxChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    pos += static_cast<std::size_t>(n);
  }
  return true;
}

bool SyncRetrying(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// The folder part of a path including its final '/', or "" for a bare name.
std::string FolderPrefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Replaces `*path` by the path that it finally names once symbolic links in
// its last component are followed. That file need not exist (a dangling link
// names the file it would create). False for a loop of links or a link that
// cannot be read.
bool FollowLinks(std::string* path) {
  for (int depth = 0; depth <= kMaxLinks; ++depth) {
    struct stat st;
    if (::lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                      : std::size_t{256},
                       '\0');
    ssize_t n;
    // The link may change between lstat and readlink: grow until it fits.
    while ((n = ::readlink(path->c_str(), &target[0], target.size())) >= 0 &&
           static_cast<std::size_t>(n) == target.size()) {
      target.resize(target.size() * 2);
    }
    if (n <= 0) return false;
    target.resize(static_cast<std::size_t>(n));
    *path = target[0] == '/' ? target : FolderPrefix(*path) + target;
  }
  return false;
}

// A file name that no other writer picks: the process id and a counter, with
// clock bits against a process of the same id that left a file behind.
std::string UniqueTempName() {
  static std::atomic<std::uint32_t> counter{0};
  const std::uint64_t clock = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  char name[80];
  std::snprintf(name, sizeof name, ".tessel-%lx-%x-%llx.tmp",
                static_cast<unsigned long>(::getpid()),  // NOLINT(runtime/int)
                static_cast<unsigned>(counter.fetch_add(1)),
                static_cast<unsigned long long>(  // NOLINT(runtime/int)
                    clock & 0xFFFFFFFFFFull));
  return name;
}

}  // namespace

void SetFileFaultForTesting(FileFault step) { pending_fault = step; }

bool QueryEntry(const utils::tessel_ustring& path, EntryStatus* status) {
  struct stat st;
  if (::stat(path.ToUtf8().c_str(), &st) != 0) return false;
  status->regular_file = S_ISREG(st.st_mode);
  status->owner_writable = (st.st_mode & S_IWUSR) != 0;
  return true;
}

bool ReadWholeFile(const utils::tessel_ustring& path,
                   std::unique_ptr<char[]>* data, std::uint64_t* size) {
  // O_NONBLOCK: a pipe at the path must not hang the open; it is turned away
  // below with everything else that is not a regular file.
  UniqueFd fd(OpenRetrying(path.ToUtf8().c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) >= SIZE_MAX) {
    return false;
  }
  const std::size_t capacity = static_cast<std::size_t>(st.st_size);
  std::unique_ptr<char[]> buffer(new char[capacity + 1]);
  std::size_t read = 0;
  if (!ReadAll(fd.get(), buffer.get(), capacity, &read)) return false;
  buffer[read] = 0;
  *data = std::move(buffer);
  *size = read;
  return true;
}

bool ReplaceFileContent(const utils::tessel_ustring& path, const void* bytes,
                        std::uint32_t size) {
  std::string target = path.ToUtf8();
  if (!FollowLinks(&target)) return false;
  const std::string folder = FolderPrefix(target);
  if (folder.size() == target.size()) return false;  // ends in '/'

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists ? !S_ISREG(old.st_mode) : errno != ENOENT) return false;

  // Until its permissions are set, a replacement is the owner's alone; a file
  // that is new gets what a normal create gives (0666 less the umask).
  const mode_t create_mode = exists ? S_IRUSR | S_IWUSR : 0666;
  std::string temp;
  int raw_fd = -1;
  if (FaultAt(FileFault::kCreate)) return false;
  for (int attempt = 0; attempt < kMaxNameAttempts && raw_fd < 0; ++attempt) {
    temp = folder + UniqueTempName();
    raw_fd = OpenRetrying(temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          create_mode);
    if (raw_fd < 0 && errno != EEXIST) return false;
  }
  if (raw_fd < 0) return false;
  RemoveOnExit remove_temp(temp);
  UniqueFd fd(raw_fd);

  if (FaultAt(FileFault::kWrite) ||
      !WriteAll(fd.get(), static_cast<const char*>(bytes), size)) {
    return false;
  }
  if (exists) {
    // The old owner and group, where this process may give them (root, or
    // an owner's own groups); otherwise the new file stays this process's.
    // They come before the mode, which a change of owner may clear.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored =
          ::fchown(fd.get(), old.st_uid, old.st_gid);
    }
    const mode_t mode = (old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) | S_IWUSR;
    if (FaultAt(FileFault::kSetPermissions) || ::fchmod(fd.get(), mode) != 0) {
      return false;
    }
  } else if (FaultAt(FileFault::kSetPermissions)) {
    return false;
  }
  if (FaultAt(FileFault::kFlush) || !SyncRetrying(fd.get()) || !fd.Close()) {
    return false;
  }
  if (FaultAt(FileFault::kRename) ||
      ::rename(temp.c_str(), target.c_str()) != 0) {
    return false;
  }
  remove_temp.Release();

  // The rename reaches the disk with the folder. Both files were complete on
  // disk before it, so a failure here can only bring back the old file after
  // a crash, never a broken one; it is not reported.
  UniqueFd dir(OpenRetrying(folder.empty() ? "." : folder.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) SyncRetrying(dir.get());
  return true;
}

void DeleteRegularFile(const utils::tessel_ustring& path) {
  // A read-only file in a writable folder is unlinked as it is.
  ::unlink(path.ToUtf8().c_str());
}

}  // namespace platform
}  // namespace tessel
