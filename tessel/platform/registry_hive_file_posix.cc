#include "tessel/platform/registry_hive_file_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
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

// Writes an empty hive into `file`, which exists and is empty, and closes
// it. True only when the schema was committed, the connection closed
// cleanly and no journal is left to replay: a hive whose creation did not
// complete (a full disk, say) must never be linked under the hive's name.
bool InitializeHive(const std::string& file) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(raw);
    return false;
  }
  const bool written =
      sqlite3_exec(raw, kHiveSynchronous, nullptr, nullptr, nullptr) ==
          SQLITE_OK &&
      sqlite3_exec(raw, kHiveJournalMode, nullptr, nullptr, nullptr) ==
          SQLITE_OK &&
      sqlite3_exec(raw, kHiveSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  // Nothing is prepared on this connection, so the close itself completes.
  const bool closed = sqlite3_close(raw) == SQLITE_OK;
  if (!written || !closed) return false;
  struct stat journal;
  if (stat((file + "-journal").c_str(), &journal) == 0) {
    if (journal.st_size != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  return true;
}

// Whether `file` is a complete, sound hive, read back through SQLite.
bool IsSoundHive(const std::string& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Database db(raw);
  return rc == SQLITE_OK && Hive::Check(db.get()) == kRegistryOk;
}

// The writer's process id when `name` is a creation leftover of the hive
// named `hive`: "<hive>.new-<pid>-<n>", or that with "-journal", "-wal" or
// "-shm" after it. 0 for any other name.
pid_t LeftoverWriter(const std::string& name, const std::string& hive) {
  const std::string prefix = hive + ".new-";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  std::size_t at = prefix.size();
  auto digits = [&name, &at]() {
    const std::size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    return at > start && at - start <= 9;  // fits an int
  };
  if (!digits()) return 0;
  const pid_t pid = static_cast<pid_t>(
      std::stol(name.substr(prefix.size(), at - prefix.size())));
  if (at >= name.size() || name[at] != '-') return 0;
  ++at;
  if (!digits()) return 0;
  const std::string rest = name.substr(at);
  if (!rest.empty() && rest != "-journal" && rest != "-wal" && rest != "-shm") {
    return 0;
  }
  return pid;
}

// Opens `path` with `flags` and syncs it to disk.
bool SyncPath(const std::string& path, int flags) {
  FileDescriptor fd(open(path.c_str(), flags | O_CLOEXEC));
  if (fd.get() < 0) return false;
  while (fsync(fd.get()) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether process `pid` is gone. A process of another user still exists
// (kill answers EPERM).
bool ProcessGone(pid_t pid) {
  return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH);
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

void RemoveCreationLeftovers(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string folder = file.substr(0, slash);
  const std::string hive = file.substr(slash + 1);
  DIR* raw = opendir(folder.c_str());
  if (raw == nullptr) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(raw, closedir);
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    const pid_t pid = LeftoverWriter(name, hive);
    if (pid == 0) continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (ProcessGone(pid) || now - st.st_mtime > kLeftoverAgeSeconds) {
      unlink(path.c_str());
    }
  }
}

bool CreateHiveFile(const std::string& file) {
  const std::string folder = file.substr(0, file.rfind('/'));
  if (!MakeFolders(folder)) return false;
  RemoveCreationLeftovers(file);
  static std::atomic<unsigned> counter{0};
  const std::string temp = file + ".new-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter++);
  {
    FileDescriptor fd(
        open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    fchmod(fd.get(), 0600);  // whatever the umask took away
  }
  bool created = InitializeHive(temp) && IsSoundHive(temp);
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
