// The operating system's file operations behind the file access functions.
//
// Internal: only tessel/foundation/file_access.cc and tests include this.
// There are two implementations, file_system_posix.cc and file_system_win.cc;
// each includes its own system headers. Paths go to the system as they are:
// their units on Windows, their UTF-8 on POSIX. The callers have already
// turned away empty paths and paths holding a NUL unit. Every operation opens
// and closes its own handles, and every failure comes back as false.
#ifndef TESSEL_PLATFORM_FILE_SYSTEM_H_
#define TESSEL_PLATFORM_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>

#include "tessel/foundation/ustring.h"

namespace tessel {
namespace platform {

// What the status query says about an entry (links followed).
struct EntryStatus {
  bool regular_file = false;    // the mode's regular-file bit (0x8000)
  bool owner_writable = false;  // the mode's owner-write bit (0x0080)
};

// Queries the entry at `path`. False when there is none or it cannot be
// queried; `*status` is then unchanged.
bool QueryEntry(const utils::tessel_ustring& path, EntryStatus* status);

// Reads the regular file at `path` whole. While it is open, other openers may
// read it but not write it (Windows), and a file open elsewhere for writing is
// not read. On success `*data` holds size + 1 bytes, the last one 0, and
// `*size` the number of bytes read. False when the path names no regular
// file, it cannot be opened or read, or it is too large to hold in memory.
bool ReadWholeFile(const utils::tessel_ustring& path,
                   std::unique_ptr<char[]>* data, std::uint64_t* size);

// Makes `bytes[0, size)` the complete content of the file at `path`, whether
// or not a file (a read-only one included) stood there. The content goes into
// a new file in the same folder under a unique name, which is flushed to disk
// and then renamed over the old one, so the path holds either the old file or
// the whole new one at every moment. When `path` is a symbolic link, the file
// it points to is replaced and the link stays.
//
// The new file keeps the old file's permissions with the read-only state
// cleared; a file that did not exist gets the permissions of a normal
// create. False, with the old file as it was and no new file left behind,
// when any step fails, when the path names a folder, or when its folder does
// not exist (no folder is ever created).
bool ReplaceFileContent(const utils::tessel_ustring& path, const void* bytes,
                        std::uint32_t size);

// Deletes the regular file at `path`, a read-only one included. Failures are
// ignored.
void DeleteRegularFile(const utils::tessel_ustring& path);

// The steps of ReplaceFileContent that can fail.
enum class FileFault {
  kNone,
  kCreate,          // creating the new file: nothing is created
  kWrite,           // writing the bytes
  kSetPermissions,  // the new file's permissions (POSIX) or clearing the old
                    // file's read-only attribute (Windows)
  kFlush,           // flushing the new file to disk
  kRename,          // moving the new file over the old one
};

// Test seam: the next ReplaceFileContent fails at `step` as if the system
// call had failed there, then the fault is cleared. kNone clears it. Not
// exported; for one thread, like the rest of the library.
void SetFileFaultForTesting(FileFault step);

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_FILE_SYSTEM_H_
