#include "tessel/platform/registry_hive_file_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tessel/platform/registry_hive_posix.h"
#include "tessel/platform/registry_sqlite_posix.h"

namespace tessel {
namespace platform {
namespace {

constexpr const char* kHiveFileNames[] = {"current_user.sqlite3",
                                          "local_machine.sqlite3"};
constexpr const char kHiveFolder[] = "tessel-registry";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Creates each missing folder of `folder` owner-only.
bool MakeFolders(const std::string& folder) {
  for (std::size_t end = 1; end <= folder.size(); ++end) {
    if (end != folder.size() && folder[end] != '/') continue;
    const std::string prefix = folder.substr(0, end);
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    chmod(prefix.c_str(), 0700);  // whatever the umask took away
  }
  return true;
}

// Writes an empty hive into `file`, which exists and is empty.
bool InitializeHive(const std::string& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) return false;
  return sqlite3_exec(db.get(), kHiveSchema, nullptr, nullptr, nullptr) ==
         SQLITE_OK;
  // Closing the only connection moves the journal into the file and syncs
  // it (synchronous=FULL, the default, for this connection).
}

}  // namespace

bool HiveFile(int root, std::string* file) {
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd* entry = getpwuid(getuid());
      home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return false;
    config = std::string(home) + "/.config";
  }
  *file = config + "/" + kHiveFolder + "/" + kHiveFileNames[root];
  return true;
}

bool SyncPath(const std::string& path, int flags) {
  FileDescriptor fd(open(path.c_str(), flags | O_CLOEXEC));
  if (fd.get() < 0) return false;
  while (fsync(fd.get()) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool CreateHiveFile(const std::string& file) {
  const std::string folder = file.substr(0, file.rfind('/'));
  if (!MakeFolders(folder)) return false;
  static unsigned counter = 0;
  const std::string temp = file + ".new-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter++);
  {
    FileDescriptor fd(
        open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    fchmod(fd.get(), 0600);  // whatever the umask took away
  }
  bool created = InitializeHive(temp);
  if (created && link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    // A file system without hard links: rename, unless the hive appeared.
    struct stat st;
    created =
        stat(file.c_str(), &st) == 0 || rename(temp.c_str(), file.c_str()) == 0;
  }
  unlink(temp.c_str());
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    unlink((temp + side).c_str());
  }
  if (created) SyncPath(folder, O_RDONLY | O_DIRECTORY);
  return created;
}

}  // namespace platform
}  // namespace tessel
