// File operations on POSIX systems. Paths are the UTF-8 of the text.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "tessel/platform/env.h"
#include "tessel/platform/file_names.h"
#include "tessel/platform/file_system.h"
#include "tessel/platform/unique_fd.h"

namespace tessel {
namespace platform {
namespace {

// Largest count handed to one read or write call; Linux moves at most about
// 2 GiB per call anyway.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// Piece size of a `.bad` copy.
constexpr std::size_t kCopyChunk = 64 * 1024;

// Links followed when looking for the file that a path finally names; the
// same limit as the kernel's.
constexpr int kMaxLinks = 40;

// Attempts at finding an unused name for the new file.
constexpr int kMaxNameAttempts = 100;

FileError Failure(FileErrorKind kind, int code) {
  return FileError{kind, static_cast<std::uint32_t>(code)};
}

FileError LastError() {
  return FileError::FromSystemCode(static_cast<std::uint32_t>(errno));
}

// A new file under a unique name, closed and removed when this goes out of
// scope unless Commit() moved it into place. The name is built before the
// file is created and moved in without allocating, so nothing can fail
// between the create and the moment this holder owns both.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    if (fd_.valid()) fd_.Close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Own(std::string&& path, int fd) noexcept {
    path_ = std::move(path);
    fd_.Reset(fd);
  }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  bool CloseFd() { return fd_.Close(); }
  // The file now stands under another name: nothing to remove.
  void Release() { path_.clear(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

FileError Step(Env& env, FileStep step, const std::string& path) {
  return env.BeforeStep(step, utils::tessel_ustring(path));
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads up to `size` bytes, fewer when the file ends; the count read goes to
// `*done`.
FileError ReadAll(int fd, char* buffer, std::size_t size, std::size_t* done) {
  std::size_t pos = 0;  // buffer[0, pos) holds the bytes read so far
  while (pos < size) {
    const ssize_t n = ::read(fd, buffer + pos, std::min(size - pos, kMaxChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    pos += static_cast<std::size_t>(n);
  }
  *done = pos;
  return FileError();
}

// Writes all `size` bytes; a short write is continued, never taken as done.
FileError WriteAll(int fd, const char* bytes, std::size_t size) {
  std::size_t pos = 0;  // bytes[0, pos) are written
  while (pos < size) {
    const ssize_t n = ::write(fd, bytes + pos, std::min(size - pos, kMaxChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return FileError::FromSystemCode(EIO);
    pos += static_cast<std::size_t>(n);
  }
  return FileError();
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
// its last component are followed; `*followed` tells whether there was a
// link. kBadLink for a loop of links or a link that cannot be read.
FileError FollowLinks(std::string* path, bool* followed) {
  *followed = false;
  for (int depth = 0; depth <= kMaxLinks; ++depth) {
    struct stat st;
    if (::lstat(path->c_str(), &st) != 0) {
      return errno == ENOENT ? FileError() : LastError();
    }
    if (!S_ISLNK(st.st_mode)) return FileError();
    std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                      : std::size_t{256},
                       '\0');
    ssize_t n;
    // The link may change between lstat and readlink: grow until it fits.
    while ((n = ::readlink(path->c_str(), &target[0], target.size())) >= 0 &&
           static_cast<std::size_t>(n) == target.size()) {
      target.resize(target.size() * 2);
    }
    if (n <= 0) return Failure(FileErrorKind::kBadLink, EINVAL);
    target.resize(static_cast<std::size_t>(n));
    *path = target[0] == '/' ? target : FolderPrefix(*path) + target;
    *followed = true;
  }
  return Failure(FileErrorKind::kBadLink, ELOOP);
}

// Creates a new file in `folder` (which ends in '/' or is "") for a future
// `target_name`, exclusively and following no link.
FileError CreateTemp(Env& env, const std::string& folder,
                     const std::string& target_name, mode_t mode,
                     TempFile* temp) {
  const std::uint32_t pid = env.CurrentProcessId();
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string name =
        folder +
        TempFileName(NameHash(target_name.data(), target_name.size()), pid);
    const FileError injected = Step(env, FileStep::kCreate, name);
    if (!injected.ok()) return injected;
    const int fd = OpenRetrying(
        name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
        mode);
    if (fd >= 0) {
      temp->Own(std::move(name), fd);
      return FileError();
    }
    if (errno != EEXIST) return LastError();
  }
  return FileError::FromSystemCode(EEXIST);
}

// Removes the leftovers of earlier replacements of `target_name` in `folder`
// whose writer is gone; everything else stays. Failures are ignored: a
// leftover that stays is tried again by the next replacement.
void RemoveLeftovers(Env& env, const std::string& folder,
                     const std::string& target_name) {
  const std::uint32_t hash = NameHash(target_name.data(), target_name.size());
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const std::uint32_t self = env.CurrentProcessId();
  const std::int64_t now = env.NowMillis();
  while (const dirent* entry = ::readdir(dir)) {
    std::uint32_t pid = 0;
    if (!ParseTempFileName(entry->d_name, hash, &pid)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    const std::int64_t modified = static_cast<std::int64_t>(st.st_mtime) * 1000;
    const bool old = now - modified > kLeftoverMaxAgeMillis;
    if (old || (pid != self && !env.ProcessExists(pid))) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// Flushes the folder so that a rename in it survives a crash.
FileError FlushFolder(Env& env, const std::string& folder) {
  const std::string name = folder.empty() ? "." : folder;
  const FileError injected = Step(env, FileStep::kFolderFlush, name);
  if (!injected.ok()) return injected;
  UniqueFd dir(OpenRetrying(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return LastError();
  if (!SyncRetrying(dir.get())) {
    // A file system that cannot flush folders at all says so with EINVAL;
    // there the rename is as durable as it will ever be.
    if (errno == EINVAL) return FileError();
    return LastError();
  }
  return FileError();
}

// Flushes and closes `temp`, renames it to `target`, removes leftovers of
// earlier replacements of the same name and flushes the folder.
FileError Commit(Env& env, TempFile* temp, const std::string& folder,
                 const std::string& target) {
  FileError error = Step(env, FileStep::kFlush, temp->path());
  if (!error.ok()) return error;
  if (!SyncRetrying(temp->fd()) || !temp->CloseFd()) return LastError();
  error = Step(env, FileStep::kRename, target);
  if (!error.ok()) return error;
  if (::rename(temp->path().c_str(), target.c_str()) != 0) return LastError();
  temp->Release();
  RemoveLeftovers(env, folder, target.substr(folder.size()));
  error = FlushFolder(env, folder);
  error.replaced = !error.ok();
  return error;
}

// Runs `body`, turning an exception (an allocation failure) into a failure.
template <typename Body>
FileError NoThrow(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return FileError::Of(FileErrorKind::kNoMemory);
  } catch (...) {
    return FileError::Of(FileErrorKind::kOther);
  }
}

// Gives the new file open as `fd` the owner and group of the file `of`
// describes, as far as this process may (root gives both; an owner its own
// groups), and sets `*mode` to the permission bits of `of` that fit what it
// got: the group's bits only when the group is the old one, so that no
// other group (this process's, or a folder's that hands its group to new
// files) gains access. The mode is set after the owner, which a change of
// owner may clear.
FileError TakeOwner(int fd, const struct stat& of, mode_t* mode) {
  struct stat made;
  if (::fstat(fd, &made) != 0) return LastError();
  if (made.st_uid != of.st_uid || made.st_gid != of.st_gid) {
    if (::fchown(fd, of.st_uid, of.st_gid) != 0) {
      // Not the owner: the group alone, when this process is in it.
      [[maybe_unused]] const int ignored =
          ::fchown(fd, static_cast<uid_t>(-1), of.st_gid);
    }
    if (::fstat(fd, &made) != 0) return LastError();
  }
  *mode = of.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  if (made.st_gid != of.st_gid) *mode &= ~S_IRWXG;
  return FileError();
}

FileError Replace(Env& env, const std::string& path, const char* bytes,
                  std::size_t size) {
  std::string target = path;
  bool followed = false;
  FileError error = FollowLinks(&target, &followed);
  if (!error.ok()) return error;
  const std::string folder = FolderPrefix(target);
  if (folder.size() == target.size()) {  // ends in '/'
    return Failure(FileErrorKind::kNotRegularFile, EISDIR);
  }

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists) {
    if (errno != ENOENT) return LastError();
    // A link that points nowhere: its target is not created, whoever
    // planted it.
    if (followed) return Failure(FileErrorKind::kBadLink, ENOENT);
  } else if (!S_ISREG(old.st_mode)) {
    return Failure(FileErrorKind::kNotRegularFile,
                   S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
  }

  // Until its permissions are set, a replacement is the owner's alone; a file
  // that is new gets what a normal create gives (0666 less the umask).
  TempFile temp;
  error = CreateTemp(env, folder, target.substr(folder.size()),
                     exists ? S_IRUSR | S_IWUSR : 0666, &temp);
  if (!error.ok()) return error;

  error = Step(env, FileStep::kWrite, temp.path());
  if (!error.ok()) return error;
  error = WriteAll(temp.fd(), bytes, size);
  if (!error.ok()) return error;

  error = Step(env, FileStep::kSetPermissions, temp.path());
  if (!error.ok()) return error;
  if (exists) {
    mode_t mode;
    error = TakeOwner(temp.fd(), old, &mode);
    if (!error.ok()) return error;
    if (::fchmod(temp.fd(), mode | S_IWUSR) != 0) return LastError();
  }
  return Commit(env, &temp, folder, target);
}

FileError KeepBad(Env& env, const std::string& path, bool* copied,
                  utils::tessel_ustring* copy_path) {
  std::string source = path;
  bool followed = false;
  FileError error = FollowLinks(&source, &followed);
  if (!error.ok()) return error;
  const std::string folder = FolderPrefix(source);
  if (folder.size() == source.size()) {
    return Failure(FileErrorKind::kNotRegularFile, EISDIR);
  }

  error = Step(env, FileStep::kOpen, source);
  if (!error.ok()) return error;
  // O_NOFOLLOW: the links were followed above; one planted since is refused.
  UniqueFd in(OpenRetrying(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY |
                                               O_NONBLOCK | O_NOFOLLOW));
  if (!in.valid()) {
    return errno == ENOENT ? FileError() : LastError();  // nothing to keep
  }
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) {
    return Failure(FileErrorKind::kNotRegularFile, EINVAL);
  }
  if (st.st_size == 0) return FileError();

  const std::string bad_name = BadCopyName(source.substr(folder.size()));
  const std::string bad_path = folder + bad_name;
  if (copy_path != nullptr) *copy_path = utils::tessel_ustring(bad_path);

  TempFile temp;
  error = CreateTemp(env, folder, bad_name, S_IRUSR | S_IWUSR, &temp);
  if (!error.ok()) return error;

  error = Step(env, FileStep::kRead, source);
  if (!error.ok()) return error;
  error = Step(env, FileStep::kWrite, temp.path());
  if (!error.ok()) return error;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunk]);
  if (buffer == nullptr) return FileError::Of(FileErrorKind::kNoMemory);
  std::uint64_t total = 0;
  for (;;) {
    std::size_t n = 0;
    error = ReadAll(in.get(), buffer.get(), kCopyChunk, &n);
    if (!error.ok()) return error;
    if (n == 0) break;
    error = WriteAll(temp.fd(), buffer.get(), n);
    if (!error.ok()) return error;
    total += n;
  }
  // Emptied since it was opened: nothing to keep after all.
  if (total == 0) return FileError();

  error = Step(env, FileStep::kSetPermissions, temp.path());
  if (!error.ok()) return error;
  mode_t mode;
  error = TakeOwner(temp.fd(), st, &mode);
  if (!error.ok()) return error;
  if (::fchmod(temp.fd(), mode) != 0) return LastError();

  error = Commit(env, &temp, folder, bad_path);
  if (error.ok() && copied != nullptr) *copied = true;
  return error;
}

}  // namespace

FileError FileError::FromSystemCode(std::uint32_t code) {
  FileErrorKind kind;
  switch (static_cast<int>(code)) {
    case ENOENT:
    case ENOTDIR:
      kind = FileErrorKind::kNotFound;
      break;
    case EACCES:
    case EPERM:
      kind = FileErrorKind::kPermissionDenied;
      break;
    case ENOSPC:
    case EDQUOT:
      kind = FileErrorKind::kNoSpace;
      break;
    case EFBIG:
      kind = FileErrorKind::kTooLarge;
      break;
    case ETXTBSY:
    case EBUSY:
      kind = FileErrorKind::kSharingViolation;
      break;
    case ENOMEM:
      kind = FileErrorKind::kNoMemory;
      break;
    case EISDIR:
      kind = FileErrorKind::kNotRegularFile;
      break;
    case ELOOP:
      kind = FileErrorKind::kBadLink;
      break;
    case ENAMETOOLONG:
      kind = FileErrorKind::kNameTooLong;
      break;
    case EROFS:
      kind = FileErrorKind::kReadOnlyFileSystem;
      break;
    case EIO:
      kind = FileErrorKind::kIoError;
      break;
    default:
      kind = FileErrorKind::kOther;
      break;
  }
  return FileError{kind, code};
}

bool Env::ProcessExists(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::uint32_t Env::CurrentProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

bool Env::QueryEntry(const utils::tessel_ustring& path, EntryStatus* status) {
  struct stat st;
  if (::stat(path.ToUtf8().c_str(), &st) != 0) return false;
  status->regular_file = S_ISREG(st.st_mode);
  status->owner_writable = (st.st_mode & S_IWUSR) != 0;
  return true;
}

FileError Env::ReadWholeFile(const utils::tessel_ustring& path,
                             std::uint64_t max_size,
                             std::unique_ptr<char[]>* data,
                             std::uint64_t* size) {
  return NoThrow([&]() -> FileError {
    const std::string name = path.ToUtf8();
    FileError error = Step(*this, FileStep::kOpen, name);
    if (!error.ok()) return error;
    // O_NONBLOCK: a pipe at the path must not hang the open; it is turned
    // away below with everything else that is not a regular file.
    UniqueFd fd(OpenRetrying(name.c_str(),
                             O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return LastError();
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return LastError();
    if (!S_ISREG(st.st_mode)) {
      return Failure(FileErrorKind::kNotRegularFile,
                     S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_size < 0 || file_size > max_size || file_size >= SIZE_MAX) {
      return FileError::Of(FileErrorKind::kTooLarge);
    }
    const std::size_t capacity = static_cast<std::size_t>(file_size);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity + 1]);
    if (buffer == nullptr) return FileError::Of(FileErrorKind::kNoMemory);
    error = Step(*this, FileStep::kRead, name);
    if (!error.ok()) return error;
    std::size_t read = 0;
    error = ReadAll(fd.get(), buffer.get(), capacity, &read);
    if (!error.ok()) return error;
    buffer[read] = 0;
    *data = std::move(buffer);
    *size = read;
    return FileError();
  });
}

FileError Env::ReplaceFileContent(const utils::tessel_ustring& path,
                                  const void* bytes, std::size_t size) {
  return NoThrow([&] {
    return Replace(*this, path.ToUtf8(), static_cast<const char*>(bytes), size);
  });
}

FileError Env::DeleteRegularFile(const utils::tessel_ustring& path) {
  return NoThrow([&]() -> FileError {
    const std::string name = path.ToUtf8();
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return LastError();
    if (S_ISDIR(st.st_mode))
      return Failure(FileErrorKind::kNotRegularFile, EISDIR);
    const FileError error = Step(*this, FileStep::kDelete, name);
    if (!error.ok()) return error;
    // A read-only file in a writable folder is unlinked as it is.
    if (::unlink(name.c_str()) != 0) return LastError();
    return FileError();
  });
}

FileError Env::KeepBadCopy(const utils::tessel_ustring& path, bool* copied,
                           utils::tessel_ustring* copy_path) {
  if (copied != nullptr) *copied = false;
  return NoThrow(
      [&] { return KeepBad(*this, path.ToUtf8(), copied, copy_path); });
}

}  // namespace platform
}  // namespace tessel
