// The operating system's file operations, and the failure they report.
//
// Internal: the library and its tests include this; hosts never see it. The
// operations are members of platform::Env (tessel/platform/env.h), which
// tests replace to inject faults; their system side lives in
// file_system_posix.cc and file_system_win.cc, each with its own system
// headers. Paths go to the system as they are: their units on Windows, their
// UTF-8 on POSIX. Callers have already turned away empty paths and paths
// holding a NUL unit. Every operation opens and closes its own handles on
// every path, throws nothing, and reports a failure as a FileError captured
// where it happened.
#ifndef TESSEL_PLATFORM_FILE_SYSTEM_H_
#define TESSEL_PLATFORM_FILE_SYSTEM_H_

#include <cstdint>

namespace tessel {
namespace platform {

// What went wrong, in terms a host can act on.
enum class FileErrorKind : std::uint8_t {
  kNone,                // success
  kNotFound,            // no such file or folder
  kPermissionDenied,    // the system refused access
  kNoSpace,             // the disk or the user's quota is full
  kSharingViolation,    // open elsewhere in a way that excludes us (Windows)
  kTooLarge,            // above the caller's size limit, beyond memory, or
                        // beyond what the file system holds
  kNoMemory,            // an allocation failed
  kNotRegularFile,      // a folder, a pipe, a device...
  kBadLink,             // a symbolic link that leads nowhere or loops
  kNameTooLong,         // a path or a name beyond the system's limit
  kReadOnlyFileSystem,  // the file system is mounted read-only
  kIoError,             // the device reported an error
  kOther,               // anything else; the system code tells more
};

// A failure as it was captured where it happened: its kind and the system's
// own code (errno on POSIX, GetLastError() on Windows; 0 when the failure is
// ours, e.g. kTooLarge against a caller's limit). Default-constructed, it is
// success.
struct FileError {
  FileErrorKind kind = FileErrorKind::kNone;
  std::uint32_t system_code = 0;
  // Set by a replacement that failed after the new file took the old one's
  // place (the folder could not be flushed): the new content stands, but a
  // crash of the system could bring the old one back.
  bool replaced = false;

  bool ok() const { return kind == FileErrorKind::kNone; }
  // A short lower-case English description of the kind ("permission
  // denied", "no space left", "sharing violation", ...); "ok" for success.
  const char* Description() const;

  // The failure for a system code of this platform (errno / GetLastError);
  // a code of 0 gives kOther, so that a failure never reads as success.
  static FileError FromSystemCode(std::uint32_t code);
  // A failure of our own, with no system code.
  static FileError Of(FileErrorKind kind) { return FileError{kind, 0}; }
};

inline bool operator==(const FileError& a, const FileError& b) {
  return a.kind == b.kind && a.system_code == b.system_code;
}
inline bool operator!=(const FileError& a, const FileError& b) {
  return !(a == b);
}

// What the status query says about an entry (links followed).
struct EntryStatus {
  bool regular_file = false;    // the mode's regular-file bit (0x8000)
  bool owner_writable = false;  // the mode's owner-write bit (0x0080)
};

// The steps of the file operations at which Env::BeforeStep can inject a
// failure. A replacement runs kCreate, kWrite, kSetPermissions, kFlush,
// kRename, kFolderFlush in that order (on Windows kSetPermissions, which
// clears the old file's read-only state, comes first); a `.bad` copy runs
// kOpen, kCreate, kRead, kWrite, kSetPermissions, kFlush, kRename,
// kFolderFlush; a whole-file read runs kOpen then kRead; a delete runs
// kDelete.
enum class FileStep : std::uint8_t {
  kOpen,            // opening a file to read it
  kRead,            // reading its bytes
  kCreate,          // creating the new file beside the old one
  kWrite,           // writing the new file's bytes
  kSetPermissions,  // the new file's owner and mode (POSIX), or clearing the
                    // old file's read-only attribute (Windows)
  kFlush,           // flushing the new file to disk and closing it
  kRename,          // moving the new file over the old one
  kFolderFlush,     // making the rename durable: flushing the folder
                    // (POSIX), or the file under its new name after
                    // ReplaceFileW (Windows; its other moves write through)
  kDelete,          // deleting a file
};

// Name of a step for messages ("create", "write", ...).
const char* FileStepName(FileStep step);

// Temporaries of a replacement are named
//   .tessel-<8 hex: hash of the target's name>-<hex pid>-<hex counter>-<hex
//   clock>.tmp
// in the target's folder. A replacement removes such files for the same
// target whose writer process no longer exists, or that are older than this.
constexpr std::int64_t kLeftoverMaxAgeMillis = 60 * 60 * 1000;

// Older seam, kept for tests not yet moved to tessel/testing/fault_env.h: the
// next replacement that reaches `step` fails there with an I/O error, then
// the fault is cleared; kNone clears it. For one thread.
enum class FileFault {
  kNone,
  kCreate,
  kWrite,
  kSetPermissions,
  kFlush,
  kRename,
};
void SetFileFaultForTesting(FileFault step);

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_FILE_SYSTEM_H_
