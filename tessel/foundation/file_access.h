// File access for the preference files: status queries, reading a file
// whole, replacing it and deleting it.
//
// Paths go to the system unchanged (their units on Windows, their UTF-8
// elsewhere): no normalisation, no expansion, no folder created. Text in files
// is UTF-8 without a byte-order mark or line-ending conversion. No function
// keeps state, takes locks or throws for file-system reasons; failures are an
// empty or null result or false. An empty path, and a path holding a NUL
// unit (the system would see only the units before it), name no entry.
#ifndef TESSEL_FOUNDATION_FILE_ACCESS_H_
#define TESSEL_FOUNDATION_FILE_ACCESS_H_

#include <cstdint>

#include "tessel/api/export.h"
#include "tessel/foundation/ustring.h"

namespace tessel {
namespace utils {

// True when the status query of the path succeeds, whatever the kind of
// entry (a folder counts; a symbolic link counts by what it points to).
TESSEL_PREFS_EXPORT bool EntryExists(const tessel_ustring& path);

// True when the path names a regular file (mode bit 0x8000).
TESSEL_PREFS_EXPORT bool IsRegularFile(const tessel_ustring& path);

// True when the entry's mode has the owner-write bit (0x0080), which is
// clear for read-only entries.
TESSEL_PREFS_EXPORT bool IsWritable(const tessel_ustring& path);

// The whole content of the regular file at the path in a new buffer of its
// size plus one byte, the extra byte 0 after the data; the caller releases it
// with delete[]. When `length` is not null it receives the number of bytes
// read. Null, with `*length` untouched, when the file cannot be opened or
// read: it is missing, a folder, open elsewhere for writing (Windows), or too
// large to hold in memory.
TESSEL_PREFS_EXPORT char* ReadFileBytes(const tessel_ustring& path,
                                        std::uint64_t* length);

// The file's bytes decoded as UTF-8. Empty when the file is missing, cannot
// be read, is empty, or is not well-formed UTF-8 anywhere; all alike. A
// leading byte-order mark stays, as the unit U+FEFF.
TESSEL_PREFS_EXPORT tessel_ustring ReadTextFile(const tessel_ustring& path);

// Makes `bytes[0, count)` the complete content of the file at the path, a
// read-only old file included, and leaves a writable file. The old file is
// replaced only once the new content is whole on disk, so a failure or a
// crash leaves it as it was. A symbolic link stays and the file it points to
// is replaced; a link that points to nothing is refused and nothing is
// created (so a link planted at the path cannot make a file appear
// elsewhere). The file keeps its permissions (but for the read-only state);
// a new file gets those of a normal create. True when the new file stands at
// the path and the folder holding it was flushed to disk; false when the path
// is empty or names a folder, its folder is missing, the file is open
// elsewhere (Windows), or any step fails.
TESSEL_PREFS_EXPORT bool WriteFileBytes(const void* bytes, std::uint32_t count,
                                        const tessel_ustring& path);

// WriteFileBytes with the UTF-8 of `text` (no byte-order mark; unpaired
// surrogates as three-byte forms). False, writing nothing, when that is
// 4 GiB or more.
TESSEL_PREFS_EXPORT bool WriteTextFile(const tessel_ustring& text,
                                       const tessel_ustring& path);

// Deletes the regular file at the path, a read-only one included. A folder or
// a missing path is left alone; a failure is ignored.
TESSEL_PREFS_EXPORT void RemoveFile(const tessel_ustring& path);

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_FOUNDATION_FILE_ACCESS_H_
