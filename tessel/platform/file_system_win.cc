// File operations on Windows, through the wide-character API. Paths are the
// text's units, unchanged.
#include <sys/stat.h>
#include <sys/types.h>
#include <wchar.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "tessel/platform/env.h"
#include "tessel/platform/file_names.h"
#include "tessel/platform/file_system.h"

namespace tessel {
namespace platform {
namespace {

// The mode bits of the C library's status query.
constexpr unsigned kModeRegularFile = 0x8000;
constexpr unsigned kModeOwnerWrite = 0x0080;

// Attempts at finding an unused name for the new file.
constexpr int kMaxNameAttempts = 100;

// Largest count handed to one read or write call.
constexpr DWORD kMaxChunk = DWORD{1} << 30;

// Piece size of a `.bad` copy.
constexpr DWORD kCopyChunk = 64 * 1024;

// FILETIME counts 100 ns from 1601-01-01; this many milliseconds lie
// between that and 1970-01-01.
constexpr std::int64_t kFileTimeEpochMillis = 11644473600000LL;

// Attributes of an old file that its replacement keeps.
// (The archive bit is the system's own: writing the new file sets it.)
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The documented code of a full quota, which not every SDK names.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

FileError LastError() {
  return FileError::FromSystemCode(
      static_cast<std::uint32_t>(::GetLastError()));
}

FileError Failure(FileErrorKind kind, DWORD code) {
  return FileError{kind, static_cast<std::uint32_t>(code)};
}

// How long a read waits out a sharing violation (another process's save
// holding the file for a moment), and how long it pauses between tries.
constexpr ULONGLONG kSharingRetryMillis = 1000;
constexpr DWORD kSharingRetryPauseMillis = 10;

// Owns a file handle; INVALID_HANDLE_VALUE holds none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }
  // Closes now; false when the system reports an error.
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A new file under a unique name, closed and then deleted when this goes out
// of scope unless Release() says that it stands under another name. The name
// is built before the file is created and moved in without allocating.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    if (file_.valid()) file_.Close();
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Own(std::wstring&& path, HANDLE file) noexcept {
    path_ = std::move(path);
    file_.Reset(file);
  }
  HANDLE handle() const { return file_.get(); }
  const std::wstring& path() const { return path_; }
  bool CloseHandle() { return file_.Close(); }
  void Release() { path_.clear(); }

 private:
  std::wstring path_;
  UniqueHandle file_;
};

// Sets a file's attributes back when it goes out of scope, unless released
// or given no path.
class RestoreAttributes {
 public:
  RestoreAttributes(std::wstring path, DWORD attributes)
      : path_(std::move(path)), attributes_(attributes) {}
  ~RestoreAttributes() {
    if (!path_.empty()) ::SetFileAttributesW(path_.c_str(), attributes_);
  }
  RestoreAttributes(const RestoreAttributes&) = delete;
  RestoreAttributes& operator=(const RestoreAttributes&) = delete;

  void Release() { path_.clear(); }

 private:
  std::wstring path_;
  DWORD attributes_;
};

FileError Step(Env& env, FileStep step, const std::wstring& path) {
  return env.BeforeStep(step, utils::tessel_ustring(path.c_str()));
}

// Writes all `size` bytes; a short write is continued, never taken as done.
FileError WriteAll(HANDLE file, const char* bytes, std::size_t size) {
  std::size_t pos = 0;  // bytes[0, pos) are written
  while (pos < size) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - pos, kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(file, bytes + pos, chunk, &written, nullptr)) {
      return LastError();
    }
    if (written == 0)
      return Failure(FileErrorKind::kIoError, ERROR_WRITE_FAULT);
    pos += written;
  }
  return FileError();
}

// Reads up to `size` bytes, fewer when the file ends.
FileError ReadAll(HANDLE file, char* buffer, std::size_t size,
                  std::size_t* done) {
  std::size_t pos = 0;  // buffer[0, pos) holds the bytes read so far
  while (pos < size) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - pos, kMaxChunk));
    DWORD read = 0;
    if (!::ReadFile(file, buffer + pos, chunk, &read, nullptr)) {
      return LastError();
    }
    if (read == 0) break;
    pos += read;
  }
  *done = pos;
  return FileError();
}

// The folder part of a path including its final separator (or the "C:" of a
// drive-relative path), or "" for a bare name.
std::wstring FolderPrefix(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  return std::wstring();
}

// The system's own full spelling of the path of an open file or folder.
bool FinalPath(HANDLE handle, std::wstring* path) {
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(
        handle, &final_path[0], static_cast<DWORD>(final_path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < final_path.size()) {
      final_path.resize(n);
      break;
    }
    final_path.resize(n);  // n counts the terminating NUL here
  }
  *path = std::move(final_path);
  return true;
}

HANDLE OpenForQuery(const std::wstring& path) {
  return ::CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Replaces `*path` by the path of the file that it finally names, so that a
// symbolic link stays in place and the file it points to is replaced. Links
// are not always reported as reparse points (Wine shows the host's links as
// plain files), so every existing entry is asked; a path that names its file
// directly keeps the caller's spelling. kBadLink when a reparse point cannot
// be resolved (a dangling link); any other entry that cannot be asked keeps
// its path.
FileError FollowLinks(std::wstring* path, DWORD attributes) {
  const bool reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  UniqueHandle file(OpenForQuery(*path));
  std::wstring final_path;
  if (!file.valid() || !FinalPath(file.get(), &final_path)) {
    return reparse_point ? Failure(FileErrorKind::kBadLink, ::GetLastError())
                         : FileError();
  }
  if (!reparse_point) {
    // Not a link when the file is where its folder and name say.
    const std::wstring folder = FolderPrefix(*path);
    UniqueHandle dir(OpenForQuery(folder.empty() ? L"." : folder));
    std::wstring final_folder;
    if (dir.valid() && FinalPath(dir.get(), &final_folder)) {
      if (!final_folder.empty() && final_folder.back() != L'\\') {
        final_folder.push_back(L'\\');
      }
      if (final_folder + path->substr(folder.size()) == final_path) {
        return FileError();
      }
    }
  }
  *path = std::move(final_path);
  return FileError();
}

// Where `path` finally leads: `*target` and its attributes, or
// INVALID_FILE_ATTRIBUTES when nothing is there.
FileError ResolveTarget(const std::wstring& path, std::wstring* target,
                        DWORD* attributes) {
  // A bare name is spelled as one in the current folder: ReplaceFileW (Wine's
  // at least) refuses a replaced file whose name has no folder part.
  *target = FolderPrefix(path).empty() && !path.empty() ? L".\\" + path : path;
  *attributes = ::GetFileAttributesW(target->c_str());
  if (*attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return FileError::FromSystemCode(code);
    // Nothing to follow to; but the name itself may be a link that points
    // nowhere, which is opened as itself here.
    UniqueHandle entry(::CreateFileW(
        target->c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (entry.valid()) {
      return Failure(FileErrorKind::kBadLink, ERROR_CANT_RESOLVE_FILENAME);
    }
    return FileError();
  }
  const FileError error = FollowLinks(target, *attributes);
  if (!error.ok()) return error;
  *attributes = ::GetFileAttributesW(target->c_str());
  if (*attributes == INVALID_FILE_ATTRIBUTES) {
    return ::GetLastError() == ERROR_FILE_NOT_FOUND
               ? Failure(FileErrorKind::kBadLink, ERROR_FILE_NOT_FOUND)
               : LastError();
  }
  return FileError();
}

FileError CreateTemp(Env& env, const std::wstring& folder,
                     const std::wstring& target_name,
                     SECURITY_ATTRIBUTES* security, TempFile* temp) {
  const std::uint32_t pid = env.CurrentProcessId();
  const std::uint32_t hash = NameHash(target_name.data(), target_name.size());
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string narrow = TempFileName(hash, pid);
    std::wstring name = folder + std::wstring(narrow.begin(), narrow.end());
    const FileError injected = Step(env, FileStep::kCreate, name);
    if (!injected.ok()) return injected;
    // No other opener is admitted while the new file is open.
    const HANDLE file =
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, security,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      temp->Own(std::move(name), file);
      return FileError();
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      return FileError::FromSystemCode(code);
    }
  }
  return Failure(FileErrorKind::kOther, ERROR_FILE_EXISTS);
}

std::int64_t FileTimeMillis(const FILETIME& time) {
  const std::uint64_t ticks =
      (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000) - kFileTimeEpochMillis;
}

// Removes the leftovers of earlier replacements of `target_name` in `folder`
// whose writer is gone; everything else stays. Failures are ignored. A
// temporary still open by its writer cannot be deleted anyway.
void RemoveLeftovers(Env& env, const std::wstring& folder,
                     const std::wstring& target_name) {
  const std::uint32_t hash = NameHash(target_name.data(), target_name.size());
  const std::wstring pattern = folder + L".tessel-*.tmp";
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::uint32_t self = env.CurrentProcessId();
  const std::int64_t now = env.NowMillis();
  do {
    std::uint32_t pid = 0;
    if (!ParseTempFileName(found.cFileName, hash, &pid) ||
        (found.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    const bool old =
        now - FileTimeMillis(found.ftLastWriteTime) > kLeftoverMaxAgeMillis;
    if (old || (pid != self && !env.ProcessExists(pid))) {
      ::DeleteFileW((folder + found.cFileName).c_str());
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Moves the closed `temp` to `target`: over an existing file with
// ReplaceFileW, which keeps the old file's security descriptor and
// attributes, else (no old file, or a volume that cannot replace) with a
// write-through move. Then removes leftovers and makes the result durable.
FileError Commit(Env& env, TempFile* temp, const std::wstring& folder,
                 const std::wstring& target, bool replace_existing) {
  FileError error = Step(env, FileStep::kRename, target);
  if (!error.ok()) return error;
  bool moved = false;
  bool replaced = false;
  if (replace_existing) {
    // Another opener that does not share deleting makes the replacement
    // fail; asked first, since a failed ReplaceFileW may leave files of its
    // own behind (Wine does).
    UniqueHandle probe(::CreateFileW(
        target.c_str(), DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!probe.valid()) return LastError();
    probe.Close();
    if (::ReplaceFileW(target.c_str(), temp->path().c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      moved = replaced = true;
    } else {
      const DWORD code = ::GetLastError();
      const bool unusable =
          code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
          code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_INVALID_PARAMETER;
      // A replacement that failed halfway (ERROR_UNABLE_TO_MOVE_REPLACEMENT
      // or _2, with no backup named) took the old file from its name and
      // left the new one under its temporary name: moved into place below.
      const bool half_done =
          ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
          ::GetLastError() == ERROR_FILE_NOT_FOUND;
      if (!unusable && !half_done) return FileError::FromSystemCode(code);
    }
  }
  if (!moved &&
      !::MoveFileExW(temp->path().c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const FileError failed = LastError();
    // A replacement that failed halfway may have taken the old file away
    // (ERROR_UNABLE_TO_MOVE_REPLACEMENT and _2, when no backup is named):
    // then the new content under its temporary name is the only copy left,
    // and it stays.
    if (replace_existing &&
        ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND) {
      temp->Release();
    }
    return failed;
  }
  temp->Release();
  RemoveLeftovers(env, folder, target.substr(folder.size()));

  // The new file stands from here on; a failure below is marked so.
  error = Step(env, FileStep::kFolderFlush, folder);
  if (!error.ok()) {
    error.replaced = true;
    return error;
  }
  if (replaced) {
    // ReplaceFileW has no write-through form: flush the file under its new
    // name. Another opener that excludes writers keeps us from asking; the
    // content itself was flushed before the move.
    UniqueHandle file(
        ::CreateFileW(target.c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid() && !::FlushFileBuffers(file.get())) {
      error = LastError();
      error.replaced = true;
      return error;
    }
  }
  return FileError();
}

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

// The security descriptor of an open file (its DACL), for a copy to carry.
FileError ReadSecurity(HANDLE file, std::unique_ptr<char[]>* descriptor) {
  DWORD needed = 0;
  ::GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, nullptr, 0,
                            &needed);
  if (needed == 0) return LastError();
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[needed]);
  if (buffer == nullptr) return FileError::Of(FileErrorKind::kNoMemory);
  if (!::GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, buffer.get(),
                                 needed, &needed)) {
    return LastError();
  }
  *descriptor = std::move(buffer);
  return FileError();
}

FileError Replace(Env& env, const std::wstring& path, const char* bytes,
                  std::size_t size) {
  std::wstring target;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  FileError error = ResolveTarget(path, &target, &attributes);
  if (!error.ok()) return error;
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Failure(FileErrorKind::kNotRegularFile, ERROR_DIRECTORY);
  }
  const std::wstring folder = FolderPrefix(target);
  if (folder.size() == target.size()) {  // ends in a separator
    return Failure(FileErrorKind::kNotRegularFile, ERROR_DIRECTORY);
  }

  // A read-only old file gives up that attribute so that it can be replaced,
  // and gets it back unless the replacement is done.
  const bool read_only = exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  error = Step(env, FileStep::kSetPermissions, target);
  if (!error.ok()) return error;
  if (read_only && !::SetFileAttributesW(
                       target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return LastError();
  }
  RestoreAttributes restore(read_only ? target : std::wstring(), attributes);

  // The new file starts with the old one's access rules where they can be
  // read (once the read-only state is cleared: Wine keeps it in them). The
  // real ReplaceFileW keeps them by itself; Wine's, and the plain move that
  // stands in for it, do not.
  std::unique_ptr<char[]> descriptor;
  SECURITY_ATTRIBUTES security;
  security.nLength = sizeof security;
  security.bInheritHandle = FALSE;
  if (exists) {
    UniqueHandle old(
        ::CreateFileW(target.c_str(), READ_CONTROL,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (old.valid() && !ReadSecurity(old.get(), &descriptor).ok()) {
      descriptor.reset();
    }
  }
  security.lpSecurityDescriptor = descriptor.get();

  TempFile temp;
  error = CreateTemp(env, folder, target.substr(folder.size()),
                     descriptor != nullptr ? &security : nullptr, &temp);
  if (!error.ok()) return error;
  error = Step(env, FileStep::kWrite, temp.path());
  if (!error.ok()) return error;
  error = WriteAll(temp.handle(), bytes, size);
  if (!error.ok()) return error;
  error = Step(env, FileStep::kFlush, temp.path());
  if (!error.ok()) return error;
  if (!::FlushFileBuffers(temp.handle()) || !temp.CloseHandle()) {
    return LastError();
  }

  error = Commit(env, &temp, folder, target, exists);
  if (temp.path().empty()) {
    restore.Release();  // moved: the old file is gone
    if (exists) {
      // The old file's attributes, but for the read-only state, where the
      // move did not keep them.
      const DWORD wanted = attributes & kKeptAttributes;
      const DWORD now = ::GetFileAttributesW(target.c_str());
      if (now != INVALID_FILE_ATTRIBUTES && (now & kKeptAttributes) != wanted) {
        ::SetFileAttributesW(target.c_str(),
                             (now & ~kKeptAttributes) | wanted |
                                 (wanted == 0 ? FILE_ATTRIBUTE_NORMAL : 0));
      }
    }
  }
  return error;
}

FileError KeepBad(Env& env, const std::wstring& path, bool* copied,
                  utils::tessel_ustring* copy_path) {
  std::wstring source;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  FileError error = ResolveTarget(path, &source, &attributes);
  if (error.kind == FileErrorKind::kBadLink) return FileError();  // nothing
  if (!error.ok()) return error;
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Failure(FileErrorKind::kNotRegularFile, ERROR_DIRECTORY);
  }
  const std::wstring folder = FolderPrefix(source);

  error = Step(env, FileStep::kOpen, source);
  if (!error.ok()) return error;
  // FILE_FLAG_OPEN_REPARSE_POINT: the links were followed above; one planted
  // since is opened as itself and refused below.
  UniqueHandle in(::CreateFileW(source.c_str(), GENERIC_READ | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!in.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return FileError();
    return FileError::FromSystemCode(code);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(in.get(), &info)) return LastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Failure(FileErrorKind::kBadLink, ERROR_CANT_RESOLVE_FILENAME);
  }
  if (::GetFileType(in.get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Failure(FileErrorKind::kNotRegularFile, ERROR_INVALID_FUNCTION);
  }
  if (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0) return FileError();

  const std::wstring bad_name = BadCopyName(source.substr(folder.size()));
  const std::wstring bad_path = folder + bad_name;
  if (copy_path != nullptr) {
    *copy_path = utils::tessel_ustring(bad_path.c_str());
  }

  // The copy is created with the original's access rules, never wider ones
  // inherited from the folder.
  std::unique_ptr<char[]> descriptor;
  error = ReadSecurity(in.get(), &descriptor);
  if (!error.ok()) return error;
  SECURITY_ATTRIBUTES security;
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = descriptor.get();
  security.bInheritHandle = FALSE;
  TempFile temp;
  error = CreateTemp(env, folder, bad_name, &security, &temp);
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
    error = WriteAll(temp.handle(), buffer.get(), n);
    if (!error.ok()) return error;
    total += n;
  }
  if (total == 0) return FileError();  // emptied since: nothing to keep

  error = Step(env, FileStep::kSetPermissions, temp.path());
  if (!error.ok()) return error;
  error = Step(env, FileStep::kFlush, temp.path());
  if (!error.ok()) return error;
  if (!::FlushFileBuffers(temp.handle()) || !temp.CloseHandle()) {
    return LastError();
  }
  // An older copy is replaced with the write-through move, so that it does
  // not lend the new copy its own (perhaps wider) security descriptor.
  // An older copy that is read-only would refuse the move.
  const DWORD old_copy = ::GetFileAttributesW(bad_path.c_str());
  const bool old_copy_read_only = old_copy != INVALID_FILE_ATTRIBUTES &&
                                  (old_copy & FILE_ATTRIBUTE_READONLY) != 0;
  if (old_copy_read_only) {
    ::SetFileAttributesW(bad_path.c_str(), old_copy & ~FILE_ATTRIBUTE_READONLY);
  }
  error = Commit(env, &temp, folder, bad_path, false);
  if (!error.ok() && old_copy_read_only && !temp.path().empty()) {
    ::SetFileAttributesW(bad_path.c_str(), old_copy);
  }
  if (error.ok() && copied != nullptr) *copied = true;
  return error;
}

}  // namespace

FileError FileError::FromSystemCode(std::uint32_t code) {
  FileErrorKind kind;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      kind = FileErrorKind::kNotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      kind = FileErrorKind::kPermissionDenied;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      kind = FileErrorKind::kNoSpace;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      kind = FileErrorKind::kSharingViolation;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      kind = FileErrorKind::kNoMemory;
      break;
    case ERROR_DIRECTORY:
      kind = FileErrorKind::kNotRegularFile;
      break;
    case ERROR_CANT_RESOLVE_FILENAME:
      kind = FileErrorKind::kBadLink;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      kind = FileErrorKind::kNameTooLong;
      break;
    case ERROR_WRITE_PROTECT:
      kind = FileErrorKind::kReadOnlyFileSystem;
      break;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      kind = FileErrorKind::kIoError;
      break;
    default:
      kind = FileErrorKind::kOther;
      break;
  }
  return FileError{kind, code};
}

bool Env::ProcessExists(std::uint32_t pid) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD exit_code = 0;
  const bool running =
      !::GetExitCodeProcess(process, &exit_code) || exit_code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

std::uint32_t Env::CurrentProcessId() {
  return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

bool Env::QueryEntry(const utils::tessel_ustring& path, EntryStatus* status) {
  struct _stat64 st;
  if (::_wstat64(path.CStr(), &st) != 0) return false;
  status->regular_file = (st.st_mode & kModeRegularFile) != 0;
  status->owner_writable = (st.st_mode & kModeOwnerWrite) != 0;
  return true;
}

FileError Env::ReadWholeFile(const utils::tessel_ustring& path,
                             std::uint64_t max_size,
                             std::unique_ptr<char[]>* data,
                             std::uint64_t* size) {
  return NoThrow([&]() -> FileError {
    const std::wstring name = path.CStr();
    FileError error = Step(*this, FileStep::kOpen, name);
    if (!error.ok()) return error;
    // Other readers and a replacement (a new file moved over this one, as
    // every save does) may proceed while the file is read: the read goes on
    // with the bytes it opened. A writer excludes us, and we it, so that no
    // read ever sees a file half written in place.
    // A save elsewhere holds the file for writing for a moment (it flushes
    // the file under its new name): a sharing violation is tried again for
    // a short while before it counts.
    const ULONGLONG give_up = ::GetTickCount64() + kSharingRetryMillis;
    UniqueHandle file;
    DWORD code = ERROR_SUCCESS;
    for (;;) {
      file.Reset(::CreateFileW(name.c_str(), FILE_GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.valid()) break;
      code = ::GetLastError();
      if (code != ERROR_SHARING_VIOLATION || ::GetTickCount64() >= give_up) {
        break;
      }
      ::Sleep(kSharingRetryPauseMillis);
    }
    if (!file.valid()) {
      const DWORD attributes = ::GetFileAttributesW(name.c_str());
      if (code == ERROR_ACCESS_DENIED &&
          attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Failure(FileErrorKind::kNotRegularFile, ERROR_DIRECTORY);
      }
      return FileError::FromSystemCode(code);
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
      return Failure(FileErrorKind::kNotRegularFile, ERROR_INVALID_FUNCTION);
    }
    LARGE_INTEGER file_size;
    if (!::GetFileSizeEx(file.get(), &file_size)) return LastError();
    const std::uint64_t bytes = static_cast<std::uint64_t>(file_size.QuadPart);
    if (file_size.QuadPart < 0 || bytes > max_size || bytes >= SIZE_MAX) {
      return FileError::Of(FileErrorKind::kTooLarge);
    }
    const std::size_t capacity = static_cast<std::size_t>(bytes);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity + 1]);
    if (buffer == nullptr) return FileError::Of(FileErrorKind::kNoMemory);
    error = Step(*this, FileStep::kRead, name);
    if (!error.ok()) return error;
    std::size_t read = 0;
    error = ReadAll(file.get(), buffer.get(), capacity, &read);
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
    return Replace(*this, path.CStr(), static_cast<const char*>(bytes), size);
  });
}

FileError Env::DeleteRegularFile(const utils::tessel_ustring& path) {
  return NoThrow([&]() -> FileError {
    const DWORD attributes = ::GetFileAttributesW(path.CStr());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Failure(FileErrorKind::kNotRegularFile, ERROR_DIRECTORY);
    }
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && !::SetFileAttributesW(
                         path.CStr(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      return LastError();
    }
    FileError error = Step(*this, FileStep::kDelete, path.CStr());
    if (error.ok() && !::DeleteFileW(path.CStr())) error = LastError();
    if (!error.ok()) {
      // Still there: it stays read-only as it was.
      if (read_only) ::SetFileAttributesW(path.CStr(), attributes);
      return error;
    }
    return FileError();
  });
}

FileError Env::KeepBadCopy(const utils::tessel_ustring& path, bool* copied,
                           utils::tessel_ustring* copy_path) {
  if (copied != nullptr) *copied = false;
  return NoThrow(
      [&] { return KeepBad(*this, path.CStr(), copied, copy_path); });
}

}  // namespace platform
}  // namespace tessel
