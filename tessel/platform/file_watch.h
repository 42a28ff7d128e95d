// Change notification for files: tells when a file in a watched folder was
// written, replaced (a new file renamed over it), created or removed.
//
// Internal: used by the command-line tool and not part of the library; the
// build's tessel_file_watch compiles the implementation into the programs
// that use it. There are two implementations, file_watch_posix.cc
// (inotify) and file_watch_win.cc (ReadDirectoryChangesW); each includes its
// own system headers. A watch watches the folders of its files and owns one
// system handle per folder (and one event on Windows), closed with it.
#ifndef TESSEL_PLATFORM_FILE_WATCH_H_
#define TESSEL_PLATFORM_FILE_WATCH_H_

#include <memory>
#include <vector>

#include "tessel/foundation/ustring.h"

namespace tessel {
namespace platform {

class FileWatch {
 public:
  enum class WaitResult {
    kChanged,   // one of the files changed since the last wait (or Start)
    kTimedOut,  // nothing changed within the time
    kFailed,    // the system stopped telling (e.g. a folder went away)
  };

  FileWatch();
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Starts watching the files at `paths` (a file need not exist; its folder
  // must). Changes from then on are reported by Wait. False when a folder
  // cannot be watched; the watch then watches nothing.
  bool Start(const std::vector<utils::tessel_ustring>& paths);

  // Waits at most `timeout_ms` milliseconds (a negative value: without
  // limit) for a change to one of the files. Changes to other files of the
  // folders are passed over. Several changes that arrive together are
  // reported by one kChanged.
  WaitResult Wait(int timeout_ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_FILE_WATCH_H_
