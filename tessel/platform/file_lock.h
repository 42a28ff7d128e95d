// Advisory locks on the lock file beside a preference file, and the identity
// of a file as the system sees it.
//
// Internal: only the JSON store and tests include this. There are two
// implementations, file_lock_posix.cc and file_lock_win.cc; each includes its
// own system headers.
#ifndef TESSEL_PLATFORM_FILE_LOCK_H_
#define TESSEL_PLATFORM_FILE_LOCK_H_

#include <chrono>
#include <cstdint>

#include "tessel/foundation/ustring.h"
#include "tessel/platform/file_system.h"

namespace tessel {
namespace platform {

// What identifies one version of a file: a save that renames a new file over
// the old one changes the first two, a write in place the last two.
// POSIX: device, inode, size, modification time in nanoseconds. Windows:
// volume serial number, file index, size, last-write time.
struct FileIdentity {
  bool exists = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;

  bool operator==(const FileIdentity& other) const {
    return exists == other.exists && volume == other.volume &&
           index == other.index && size == other.size &&
           modified == other.modified;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// Queries the file at `path` (links followed). A missing file is a success
// with `exists` false; the error says why the query itself failed (a folder
// that cannot be searched, an I/O error).
FileError QueryFileIdentity(const utils::tessel_ustring& path,
                            FileIdentity* identity);

// The lock file that guards the preference file at `guarded_path`: beside
// the file that the path finally names (its symbolic links followed, as a
// save follows them), so that every process reaching one file through any
// link takes one lock; named "<name>.lock", or a shortened name with a hash
// when that would exceed 255 bytes. On Windows the names are also those the
// system stores, so that any spelling of the name (letter case, a short
// name) takes the same lock.
utils::tessel_ustring LockFilePath(const utils::tessel_ustring& guarded_path);

enum class LockResult {
  kLocked,    // held now
  kTimedOut,  // another process held it for the whole wait
  kFailed,    // the lock file could not be opened or locked (see the error)
};

// An exclusive advisory lock on a lock file, held while the object lives or
// until Release. The operating system drops it when the holding process
// ends, however it ends, so a lock is never left behind by a dead holder.
// The lock file itself stays: deleting it while another process waits on it
// would let two processes hold "the" lock at once.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating it when missing) the lock file at `lock_path` and waits
  // at most `wait` for the exclusive lock. A new lock file gets the
  // permission bits of `guarded_path`, or owner-only bits when that does not
  // exist either. Unless kLocked, nothing is held; for kFailed, `*error`
  // says why.
  LockResult Acquire(const utils::tessel_ustring& lock_path,
                     const utils::tessel_ustring& guarded_path,
                     std::chrono::milliseconds wait, FileError* error);
  void Release();
  bool held() const { return handle_ != kNone; }

 private:
  static constexpr std::intptr_t kNone = -1;
  // A POSIX descriptor, or a Windows HANDLE.
  std::intptr_t handle_ = kNone;
};

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_FILE_LOCK_H_
