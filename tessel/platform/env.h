// The environment through which the library reaches files and the clock.
//
// Internal: the library and its tests include this; hosts never see it.
// Env's members are the system's own operations (file_system_posix.cc,
// file_system_win.cc). A test installs a subclass to see or change what the
// system would do: tessel/testing/fault_env.h fails chosen steps with chosen
// errors. The library calls GetEnv() at the moment of each operation, so an
// installed environment takes effect at once.
#ifndef TESSEL_PLATFORM_ENV_H_
#define TESSEL_PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tessel/foundation/ustring.h"
#include "tessel/platform/file_system.h"

namespace tessel {
namespace platform {

class Env {
 public:
  Env() = default;
  virtual ~Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // --- Files ------------------------------------------------------------

  // Queries the entry at `path`, links followed. False when there is none
  // or it cannot be queried; `*status` is then unchanged.
  virtual bool QueryEntry(const utils::tessel_ustring& path,
                          EntryStatus* status);

  // Reads the regular file at `path` whole. While it is open, other openers
  // may read it, and replace it by moving a new file over it (the read goes
  // on with the old bytes), but not write it (Windows); a file open
  // elsewhere for writing is not read. The file's size is checked against `max_size`
  // before anything is allocated, and the buffer is allocated without
  // throwing. On success `*data` holds size + 1 bytes, the last one 0, and
  // `*size` the number of bytes read; on failure both are unchanged and the
  // error says why:
  //   kNotFound          nothing at the path (a dangling link included)
  //   kTooLarge          more than `max_size` bytes (system_code 0)
  //   kNotRegularFile    a folder, a pipe or a device
  //   kNoMemory          the buffer could not be had
  //   anything else      it exists but cannot be opened or read
  virtual FileError ReadWholeFile(const utils::tessel_ustring& path,
                                  std::uint64_t max_size,
                                  std::unique_ptr<char[]>* data,
                                  std::uint64_t* size);

  // Makes `bytes[0, size)` the complete content of the file at `path`,
  // whether or not a file (a read-only one included) stood there. The
  // content goes into a new file in the same folder under a unique name,
  // which is flushed to disk and then renamed over the old one; the folder
  // is flushed after the rename, and a failure of that flush (or of opening
  // the folder for it) fails the call, since the rename may then not survive
  // a crash. The path holds either the old file or the whole new one at
  // every moment. When `path` is a symbolic link, the file it points to is
  // replaced and the link stays; a link whose target does not exist fails
  // with kBadLink and creates nothing, so a planted link never makes a file
  // appear elsewhere. (Wine does not show the host's dangling links at all;
  // there the name is taken by the new file, and still nothing appears at
  // the link's target.)
  //
  // The new file keeps the old file's permissions with the read-only state
  // cleared, and its owner where this process may give it (POSIX), or its
  // attributes and, where ReplaceFileW can be used, its security descriptor
  // (Windows; a volume that cannot replace gets a plain move, whose file
  // has the folder's inherited rules); a file that did not exist
  // gets the permissions of a normal create. On failure before the rename
  // the old file is as it was and no new file is left behind (a failed
  // folder flush comes after it: the new file stands, but is reported as
  // not durable, with FileError::replaced set); the path naming a folder
  // fails with kNotRegularFile, a missing folder with kNotFound (no folder is
  // ever created). Leftover temporaries of earlier replacements of the same
  // file whose writer is gone are removed (see kLeftoverMaxAgeMillis).
  virtual FileError ReplaceFileContent(const utils::tessel_ustring& path,
                                       const void* bytes, std::size_t size);

  // Deletes the regular file at `path`, a read-only one included; a
  // read-only file that could not be deleted gets its read-only state back.
  // kNotFound when nothing is there; a folder is left alone
  // (kNotRegularFile).
  virtual FileError DeleteRegularFile(const utils::tessel_ustring& path);

  // Keeps the current bytes of the file at `path` as its `.bad` copy,
  // replacing an older copy. The copy lives beside the file actually named
  // (a symbolic link's target, not beside the link), is made like every
  // replacement (exclusive create that follows no link, flushed, renamed,
  // folder flushed) and carries the original's permission bits, never more
  // (POSIX: its mode, and its owner and group where this process may give
  // them, the group's bits dropped when the group could not be given;
  // Windows: its security descriptor). Its name is the file's name plus
  // ".bad", or, when that would pass 255 bytes of UTF-8, at most its first
  // 242 bytes (cut between characters), '~', 8 hex digits of a hash of the
  // whole name, and ".bad". The bytes are copied in pieces, whatever the
  // file's size.
  //
  // Success when the copy is on disk, and when there is nothing to keep
  // (no file, a dangling link, an empty file): `*copied` (when not null)
  // tells which. When `copy_path` is not null it receives the copy's path
  // whenever one was to be made.
  virtual FileError KeepBadCopy(const utils::tessel_ustring& path,
                                bool* copied = nullptr,
                                utils::tessel_ustring* copy_path = nullptr);

  // --- The seam for faults ----------------------------------------------

  // Called by the file operations above just before each step's system
  // call, with the path the step works on (the temporary's for kCreate to
  // kFlush, the target's for kRename, the folder's for kFolderFlush). A
  // failure returned here is what the step reports, as if the system call
  // had failed with it, and the operation cleans up as for a real failure.
  // The system's environment injects nothing.
  virtual FileError BeforeStep(FileStep step,
                               const utils::tessel_ustring& path);

  // --- Processes and the clock -------------------------------------------

  // True unless the process `pid` is known not to exist (a process that
  // cannot be asked counts as existing).
  virtual bool ProcessExists(std::uint32_t pid);
  // This process's id.
  virtual std::uint32_t CurrentProcessId();
  // The system time in milliseconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t NowMillis();

  // The system's environment; it lives for the whole process.
  static Env* Default();
};

// The environment in use: the one installed for testing, else Default().
Env* GetEnv();

// Installs `env` (null: the default) and returns the one installed before.
// Not exported; tests only. `env` must outlive its use.
Env* SetEnvForTesting(Env* env);

// Installs an environment for a scope and restores the previous one.
class ScopedEnvForTesting {
 public:
  explicit ScopedEnvForTesting(Env* env) : previous_(SetEnvForTesting(env)) {}
  ~ScopedEnvForTesting() { SetEnvForTesting(previous_); }
  ScopedEnvForTesting(const ScopedEnvForTesting&) = delete;
  ScopedEnvForTesting& operator=(const ScopedEnvForTesting&) = delete;

 private:
  Env* previous_;
};

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_ENV_H_
