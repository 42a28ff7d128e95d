// The registry stand-in for platforms without a registry: each root is a hive
// kept in an SQLite database of its own, $XDG_CONFIG_HOME/tessel-registry/
// current_user.sqlite3 and local_machine.sqlite3 (~/.config when
// XDG_CONFIG_HOME is unset or not an absolute path). The folder is created
// 0700 and each database 0600.
//
// A hive file is created whole: the schema is written into a private
// temporary file, which is then linked under the hive's name, so a hive
// never exists half-initialised. A file that is not a hive (not SQLite, or
// without this format's application id and version) makes every call on its
// root fail; it is never written to.
//
// The database runs in WAL mode with synchronous=NORMAL: every change is one
// transaction, so a crash leaves each value either old or new, and several
// processes may read and write a hive at once (writers wait for each other up
// to kBusyTimeoutMs). RegistryFlushKey makes the committed changes durable.
//
// One connection per root is kept for the life of the process and reused
// while the hive's file stays the same one (same path, device and inode);
// handles keep the connection they were opened on. No transaction or
// statement stays open between calls, so every call sees what other
// processes committed before it.
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tessel/platform/registry_api.h"
#include "tessel/registry_store/registry.h"

namespace tessel {
namespace platform {

class Hive;

// An open key: the hive it lies in and its id there. The two predefined roots
// are static objects with no hive of their own; they reach the current hive
// file of their root at each call.
struct RegistryKeyObject {
  int root;
  bool predefined;
  bool writable;
  std::int64_t id;  // kRootKeyId for a root
  std::shared_ptr<Hive> hive;
};

namespace {

// Status codes, the same numbers as the platform registry's.
constexpr RegistryStatus kNotFound = 2;
constexpr RegistryStatus kAccessDenied = 5;
constexpr RegistryStatus kInvalidHandle = 6;
constexpr RegistryStatus kInvalidParameter = 87;
constexpr RegistryStatus kBadPathname = 161;
constexpr RegistryStatus kMoreData = 234;
constexpr RegistryStatus kBadHive = 1009;
constexpr RegistryStatus kIoFailed = 1016;
constexpr RegistryStatus kKeyDeleted = 1018;

constexpr int kCurrentUserRoot = 0;
constexpr int kLocalMachineRoot = 1;
constexpr const char* kHiveFileNames[] = {"current_user.sqlite3",
                                          "local_machine.sqlite3"};
constexpr const char kHiveFolder[] = "tessel-registry";

// The key id of a root; the keys directly below it have it as their parent.
constexpr std::int64_t kRootKeyId = 0;

// The format marker of a hive database: its application id ("TSLH") and
// version. Names are stored with the folding of FoldUnit; changing that rule
// needs a new version.
constexpr std::int64_t kHiveApplicationId = 0x54534C48;
constexpr std::int64_t kHiveFormatVersion = 1;

constexpr int kBusyTimeoutMs = 10000;

constexpr const char kHiveSchema[] =
    "PRAGMA journal_mode=WAL;"
    "BEGIN;"
    "PRAGMA application_id=1414745160;"  // kHiveApplicationId
    "PRAGMA user_version=1;"             // kHiveFormatVersion
    // Keys below a root have parent 0. Ids are never reused, so a handle of
    // a deleted key never reaches a later key.
    "CREATE TABLE hive_keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"    // UTF-16LE, as created
    "  folded BLOB NOT NULL,"  // name with its letters folded
    "  UNIQUE(parent, folded));"
    "CREATE TABLE hive_values("
    "  key INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "COMMIT;";

static_assert(kHiveApplicationId == 1414745160 && kHiveFormatVersion == 1,
              "kHiveSchema writes the format marker");

// --- Names -------------------------------------------------------------------

// The unit that two names equal without regard to case share: letters of
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic fold to upper case;
// every other unit stands for itself.
std::uint16_t FoldUnit(std::uint16_t u) {
  if (u < 0x80) return u >= 'a' && u <= 'z' ? u - 0x20 : u;
  if (u < 0x100) {
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return u - 0x20;
    return u == 0xFF ? 0x178 : u;
  }
  if (u <= 0x17F) {
    // Upper and lower case alternate, the upper one first at an even unit
    // here and at an odd unit in 0139-0148 and 0179-017E.
    if (u <= 0x12F || (u >= 0x132 && u <= 0x137) ||
        (u >= 0x14A && u <= 0x177)) {
      return u & ~1u;
    }
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) {
      return (u & 1u) ? u : u - 1;
    }
    return u;
  }
  if (u >= 0x3B1 && u <= 0x3CB) return u == 0x3C2 ? 0x3A3 : u - 0x20;
  if (u == 0x3AC) return 0x386;
  if (u >= 0x3AD && u <= 0x3AF) return u - 0x25;
  if (u == 0x3CC) return 0x38C;
  if (u == 0x3CD || u == 0x3CE) return u - 0x3F;
  if (u >= 0x430 && u <= 0x44F) return u - 0x20;
  if (u >= 0x450 && u <= 0x45F) return u - 0x50;
  return u;
}

void AppendUnit(std::string& bytes, std::uint16_t unit) {
  bytes.push_back(static_cast<char>(unit & 0xFF));
  bytes.push_back(static_cast<char>(unit >> 8));
}

// One key or value name, as stored: its UTF-16LE bytes and those of its
// folded form.
struct Name {
  std::string exact;
  std::string folded;

  void Add(std::uint16_t unit) {
    AppendUnit(exact, unit);
    AppendUnit(folded, FoldUnit(unit));
  }
};

Name ValueName(const RegistryUnit* text) {
  Name name;
  for (; text != nullptr && *text != 0; ++text) {
    name.Add(static_cast<std::uint16_t>(*text));
  }
  return name;
}

// The key names of a backslash-separated path. Empty levels are skipped; a
// leading backslash is refused.
RegistryStatus SplitPath(const RegistryUnit* path, std::vector<Name>* levels) {
  if (path == nullptr) return kRegistryOk;
  if (*path == u'\\') return kBadPathname;
  Name level;
  for (; *path != 0; ++path) {
    if (*path == u'\\') {
      if (!level.exact.empty()) levels->push_back(std::move(level));
      level = Name();
    } else {
      level.Add(static_cast<std::uint16_t>(*path));
    }
  }
  if (!level.exact.empty()) levels->push_back(std::move(level));
  return kRegistryOk;
}

// --- SQLite handles ----------------------------------------------------------

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
  }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One use of a prepared statement: bound on the way in, reset on the way
// out so that it holds no transaction open. Blobs are bound without a copy;
// they must outlive the use.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  StatementUse& Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  StatementUse& Bind(int index, const std::string& blob) {
    return BindBlob(index, blob.data(), blob.size());
  }
  StatementUse& BindBlob(int index, const void* data, std::size_t size) {
    // A null pointer would bind NULL; an empty blob is wanted.
    static const char kNothing = 0;
    sqlite3_bind_blob64(statement_, index, size == 0 ? &kNothing : data, size,
                        SQLITE_STATIC);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(statement_); }

  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_;
};

// The status of a failed SQLite call.
RegistryStatus FailureStatus(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:
      return kBadHive;
    default:
      return kIoFailed;
  }
}

// --- Files -------------------------------------------------------------------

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

bool SyncPath(const std::string& path, int flags) {
  FileDescriptor fd(open(path.c_str(), flags | O_CLOEXEC));
  if (fd.get() < 0) return false;
  while (fsync(fd.get()) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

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

// Creates the hive `file` unless another process has just done so.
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

}  // namespace

// --- The hive ----------------------------------------------------------------

// One open hive database with its prepared statements.
class Hive {
 public:
  // Opens the hive `file`, or gives null when it cannot be opened or is not
  // a hive.
  static std::shared_ptr<Hive> Open(const std::string& file) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) return nullptr;
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    if (PragmaValue(db.get(), "PRAGMA application_id") != kHiveApplicationId ||
        PragmaValue(db.get(), "PRAGMA user_version") != kHiveFormatVersion ||
        sqlite3_exec(db.get(), "PRAGMA synchronous=NORMAL", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      return nullptr;
    }
    std::shared_ptr<Hive> hive(new Hive(file, std::move(db)));
    if (!hive->PrepareStatements()) return nullptr;
    return hive;
  }

  RegistryStatus OpenPath(std::int64_t parent, const std::vector<Name>& levels,
                          std::int64_t* id);
  RegistryStatus CreatePath(std::int64_t parent,
                            const std::vector<Name>& levels, std::int64_t* id);
  RegistryStatus QueryValue(std::int64_t key, const Name& name,
                            std::uint32_t* type, std::uint8_t* data,
                            std::uint32_t* size);
  RegistryStatus SetValue(std::int64_t key, const Name& name,
                          std::uint32_t type, const std::uint8_t* data,
                          std::uint32_t size);
  RegistryStatus DeleteKey(std::int64_t parent,
                           const std::vector<Name>& levels);
  RegistryStatus DeleteValue(std::int64_t key, const Name& name);
  RegistryStatus Flush();
  RegistryStatus EnumKey(std::int64_t key, std::uint32_t index,
                         RegistryUnit* name, std::uint32_t* name_size);
  RegistryStatus EnumValue(std::int64_t key, std::uint32_t index,
                           RegistryUnit* name, std::uint32_t* name_size,
                           std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* data_size);

 private:
  enum StatementId {
    kBeginRead,
    kBeginWrite,
    kCommit,
    kRollback,
    kFindKey,
    kKeyExists,
    kInsertKey,
    kHasSubKeys,
    kDeleteKeyValues,
    kDeleteKeyRow,
    kQueryValue,
    kSetValue,
    kDeleteValue,
    kCheckpoint,
    kEnumKey,
    kEnumValue,
    kStatementCount,
  };

  // A transaction that is rolled back unless committed.
  class Transaction {
   public:
    Transaction(Hive& hive, bool write) : hive_(hive) {
      begin_rc_ =
          StatementUse(hive.statement(write ? kBeginWrite : kBeginRead)).Step();
    }
    ~Transaction() {
      if (begin_rc_ == SQLITE_DONE && !committed_) {
        StatementUse(hive_.statement(kRollback)).Step();
      }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    RegistryStatus BeginStatus() const {
      return begin_rc_ == SQLITE_DONE ? kRegistryOk : FailureStatus(begin_rc_);
    }
    RegistryStatus Commit() {
      const int rc = StatementUse(hive_.statement(kCommit)).Step();
      committed_ = rc == SQLITE_DONE;
      return committed_ ? kRegistryOk : FailureStatus(rc);
    }

   private:
    Hive& hive_;
    int begin_rc_;
    bool committed_ = false;
  };

  Hive(std::string file, Database db)
      : file_(std::move(file)), db_(std::move(db)) {}

  static std::int64_t PragmaValue(sqlite3* db, const char* pragma) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return -1;
    }
    Statement statement(raw);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(statement.get(), 0);
  }

  bool PrepareStatements() {
    static const char* const kText[kStatementCount] = {
        "BEGIN",
        "BEGIN IMMEDIATE",
        "COMMIT",
        "ROLLBACK",
        "SELECT id FROM hive_keys WHERE parent = ?1 AND folded = ?2",
        "SELECT 1 FROM hive_keys WHERE id = ?1",
        "INSERT INTO hive_keys(parent, name, folded) VALUES(?1, ?2, ?3)",
        "SELECT 1 FROM hive_keys WHERE parent = ?1 LIMIT 1",
        "DELETE FROM hive_values WHERE key = ?1",
        "DELETE FROM hive_keys WHERE id = ?1",
        "SELECT type, data FROM hive_values WHERE key = ?1 AND folded = ?2",
        // Inserts nothing when the key is gone; an existing value keeps the
        // name it was created with.
        "INSERT INTO hive_values(key, name, folded, type, data)"
        " SELECT ?1, ?2, ?3, ?4, ?5"
        " WHERE ?1 = 0 OR EXISTS (SELECT 1 FROM hive_keys WHERE id = ?1)"
        " ON CONFLICT(key, folded) DO UPDATE"
        " SET type = excluded.type, data = excluded.data",
        "DELETE FROM hive_values WHERE key = ?1 AND folded = ?2",
        "PRAGMA wal_checkpoint(PASSIVE)",
        // Enumeration runs in the order of the unique indexes.
        "SELECT name FROM hive_keys WHERE parent = ?1"
        " ORDER BY folded LIMIT 1 OFFSET ?2",
        "SELECT name, type, data FROM hive_values WHERE key = ?1"
        " ORDER BY folded LIMIT 1 OFFSET ?2",
    };
    for (int i = 0; i < kStatementCount; ++i) {
      sqlite3_stmt* raw = nullptr;
      const int rc = sqlite3_prepare_v3(
          db_.get(), kText[i], -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
      statements_[i].reset(raw);
      if (rc != SQLITE_OK) return false;
    }
    return true;
  }

  sqlite3_stmt* statement(StatementId id) const {
    return statements_[id].get();
  }

  // Whether key `id` exists; a root always does.
  RegistryStatus CheckKey(std::int64_t id) {
    if (id == kRootKeyId) return kRegistryOk;
    StatementUse use(statement(kKeyExists));
    const int rc = use.Bind(1, id).Step();
    if (rc == SQLITE_ROW) return kRegistryOk;
    return rc == SQLITE_DONE ? kKeyDeleted : FailureStatus(rc);
  }

  // Walks `levels` down from `parent`. *id is the last key found; *found is
  // how many levels were.
  RegistryStatus Walk(std::int64_t parent, const std::vector<Name>& levels,
                      std::int64_t* id, std::size_t* found) {
    RegistryStatus status = CheckKey(parent);
    if (status != kRegistryOk) return status;
    *id = parent;
    for (*found = 0; *found < levels.size(); ++*found) {
      StatementUse use(statement(kFindKey));
      const int rc = use.Bind(1, *id).Bind(2, levels[*found].folded).Step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return FailureStatus(rc);
      *id = sqlite3_column_int64(use.get(), 0);
    }
    return kRegistryOk;
  }

  // The number of rows that the last statement changed.
  int Changes() const { return sqlite3_changes(db_.get()); }

  std::string file_;
  Database db_;  // declared before the statements: closed after them
  Statement statements_[kStatementCount];
};

RegistryStatus Hive::OpenPath(std::int64_t parent,
                              const std::vector<Name>& levels,
                              std::int64_t* id) {
  Transaction read(*this, false);
  RegistryStatus status = read.BeginStatus();
  if (status != kRegistryOk) return status;
  std::size_t found = 0;
  status = Walk(parent, levels, id, &found);
  if (status != kRegistryOk) return status;
  return found == levels.size() ? kRegistryOk : kNotFound;
}

RegistryStatus Hive::CreatePath(std::int64_t parent,
                                const std::vector<Name>& levels,
                                std::int64_t* id) {
  // Most keys exist already: look without taking the write lock first.
  RegistryStatus status = OpenPath(parent, levels, id);
  if (status != kNotFound) return status;
  Transaction write(*this, true);
  status = write.BeginStatus();
  if (status != kRegistryOk) return status;
  std::size_t found = 0;
  status = Walk(parent, levels, id, &found);
  if (status != kRegistryOk) return status;
  for (; found < levels.size(); ++found) {
    StatementUse use(statement(kInsertKey));
    const int rc = use.Bind(1, *id)
                       .Bind(2, levels[found].exact)
                       .Bind(3, levels[found].folded)
                       .Step();
    if (rc != SQLITE_DONE) return FailureStatus(rc);
    *id = sqlite3_last_insert_rowid(db_.get());
  }
  return write.Commit();
}

RegistryStatus Hive::QueryValue(std::int64_t key, const Name& name,
                                std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* size) {
  StatementUse use(statement(kQueryValue));
  const int rc = use.Bind(1, key).Bind(2, name.folded).Step();
  if (rc == SQLITE_DONE) {
    const RegistryStatus key_status = CheckKey(key);
    return key_status == kRegistryOk ? kNotFound : key_status;
  }
  if (rc != SQLITE_ROW) return FailureStatus(rc);
  if (type != nullptr) {
    *type = static_cast<std::uint32_t>(sqlite3_column_int64(use.get(), 0));
  }
  const void* stored = sqlite3_column_blob(use.get(), 1);
  const auto length =
      static_cast<std::uint32_t>(sqlite3_column_bytes(use.get(), 1));
  if (data != nullptr) {
    if (*size < length) {
      *size = length;
      return kMoreData;
    }
    if (length > 0) std::memcpy(data, stored, length);
  }
  if (size != nullptr) *size = length;
  return kRegistryOk;
}

RegistryStatus Hive::SetValue(std::int64_t key, const Name& name,
                              std::uint32_t type, const std::uint8_t* data,
                              std::uint32_t size) {
  StatementUse use(statement(kSetValue));
  const int rc = use.Bind(1, key)
                     .Bind(2, name.exact)
                     .Bind(3, name.folded)
                     .Bind(4, static_cast<std::int64_t>(type))
                     .BindBlob(5, data, size)
                     .Step();
  if (rc != SQLITE_DONE) return FailureStatus(rc);
  return Changes() == 1 ? kRegistryOk : kKeyDeleted;
}

RegistryStatus Hive::DeleteKey(std::int64_t parent,
                               const std::vector<Name>& levels) {
  Transaction write(*this, true);
  RegistryStatus status = write.BeginStatus();
  if (status != kRegistryOk) return status;
  std::int64_t id = kRootKeyId;
  std::size_t found = 0;
  status = Walk(parent, levels, &id, &found);
  if (status != kRegistryOk) return status;
  if (found != levels.size()) return kNotFound;
  if (id == kRootKeyId) return kAccessDenied;  // a root is never deleted
  {
    StatementUse use(statement(kHasSubKeys));
    const int rc = use.Bind(1, id).Step();
    if (rc == SQLITE_ROW) return kAccessDenied;
    if (rc != SQLITE_DONE) return FailureStatus(rc);
  }
  for (StatementId step : {kDeleteKeyValues, kDeleteKeyRow}) {
    StatementUse use(statement(step));
    const int rc = use.Bind(1, id).Step();
    if (rc != SQLITE_DONE) return FailureStatus(rc);
  }
  return write.Commit();
}

RegistryStatus Hive::DeleteValue(std::int64_t key, const Name& name) {
  StatementUse use(statement(kDeleteValue));
  const int rc = use.Bind(1, key).Bind(2, name.folded).Step();
  if (rc != SQLITE_DONE) return FailureStatus(rc);
  if (Changes() == 1) return kRegistryOk;
  const RegistryStatus key_status = CheckKey(key);
  return key_status == kRegistryOk ? kNotFound : key_status;
}

RegistryStatus Hive::Flush() {
  // The checkpoint moves what it can into the database file and syncs it.
  // Syncing the log as well makes every committed change durable even when
  // readers kept the checkpoint from finishing. Only the log is opened here:
  // closing a descriptor of the database file itself would drop SQLite's
  // locks on it.
  {
    StatementUse use(statement(kCheckpoint));
    const int rc = use.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FailureStatus(rc);
  }
  const std::string log = file_ + "-wal";
  if (!SyncPath(log, O_RDONLY) && errno != ENOENT) return kIoFailed;
  return kRegistryOk;
}

namespace {

// Copies the UTF-16LE name in column `column` of the row of `use` into the
// caller's buffer of *size units.
RegistryStatus CopyName(const StatementUse& use, int column, RegistryUnit* name,
                        std::uint32_t* size) {
  const auto* bytes =
      static_cast<const unsigned char*>(sqlite3_column_blob(use.get(), column));
  const auto units =
      static_cast<std::uint32_t>(sqlite3_column_bytes(use.get(), column) / 2);
  if (*size <= units) return kMoreData;
  for (std::uint32_t i = 0; i < units; ++i) {
    name[i] = static_cast<RegistryUnit>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  name[units] = 0;
  *size = units;
  return kRegistryOk;
}

}  // namespace

RegistryStatus Hive::EnumKey(std::int64_t key, std::uint32_t index,
                             RegistryUnit* name, std::uint32_t* name_size) {
  Transaction read(*this, false);
  RegistryStatus status = read.BeginStatus();
  if (status != kRegistryOk) return status;
  StatementUse use(statement(kEnumKey));
  const int rc =
      use.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step();
  if (rc == SQLITE_DONE) {
    status = CheckKey(key);
    return status == kRegistryOk ? kRegistryNoMoreItems : status;
  }
  if (rc != SQLITE_ROW) return FailureStatus(rc);
  return CopyName(use, 0, name, name_size);
}

RegistryStatus Hive::EnumValue(std::int64_t key, std::uint32_t index,
                               RegistryUnit* name, std::uint32_t* name_size,
                               std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* data_size) {
  Transaction read(*this, false);
  RegistryStatus status = read.BeginStatus();
  if (status != kRegistryOk) return status;
  StatementUse use(statement(kEnumValue));
  const int rc =
      use.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step();
  if (rc == SQLITE_DONE) {
    status = CheckKey(key);
    return status == kRegistryOk ? kRegistryNoMoreItems : status;
  }
  if (rc != SQLITE_ROW) return FailureStatus(rc);
  const auto length =
      static_cast<std::uint32_t>(sqlite3_column_bytes(use.get(), 2));
  if (data != nullptr && *data_size < length) {
    *data_size = length;
    return kMoreData;
  }
  status = CopyName(use, 0, name, name_size);
  if (status != kRegistryOk) return status;
  if (type != nullptr) {
    *type = static_cast<std::uint32_t>(sqlite3_column_int64(use.get(), 1));
  }
  if (data != nullptr && length > 0) {
    std::memcpy(data, sqlite3_column_blob(use.get(), 2), length);
  }
  if (data_size != nullptr) *data_size = length;
  return kRegistryOk;
}

// --- Roots and the connection cache
// -------------------------------------------

namespace {

RegistryKeyObject predefined_roots[2] = {
    {kCurrentUserRoot, true, true, kRootKeyId, nullptr},
    {kLocalMachineRoot, true, true, kRootKeyId, nullptr},
};

// The connection kept for each root, with the identity of its file.
struct CachedHive {
  std::string file;
  dev_t device = 0;
  ino_t inode = 0;
  std::shared_ptr<Hive> hive;
};

// Set once the cache below has been destroyed at exit; later calls (from
// other exit-time destructors) open a connection of their own.
bool hive_cache_closed = false;

struct HiveCache {
  ~HiveCache() { hive_cache_closed = true; }
  CachedHive roots[2];
};
HiveCache hive_cache;

// The hive of `root` as its file is now; creates the file when missing and
// `create` is set. Null, with *status set, when there is none.
std::shared_ptr<Hive> CurrentHive(int root, bool create,
                                  RegistryStatus* status) {
  std::string file;
  if (!HiveFile(root, &file)) {
    *status = kIoFailed;
    return nullptr;
  }
  CachedHive* cached = hive_cache_closed ? nullptr : &hive_cache.roots[root];
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    if (cached != nullptr) cached->hive.reset();
    if (errno != ENOENT || !create) {
      *status = errno == ENOENT ? kNotFound : kIoFailed;
      return nullptr;
    }
    if (!CreateHiveFile(file) || stat(file.c_str(), &st) != 0) {
      *status = kIoFailed;
      return nullptr;
    }
  }
  if (cached != nullptr && cached->hive != nullptr && cached->file == file &&
      cached->device == st.st_dev && cached->inode == st.st_ino) {
    return cached->hive;
  }
  std::shared_ptr<Hive> hive = Hive::Open(file);
  if (hive == nullptr) {
    *status = kBadHive;
    return nullptr;
  }
  if (cached != nullptr) {
    cached->file = file;
    cached->device = st.st_dev;
    cached->inode = st.st_ino;
    cached->hive = hive;
  }
  return hive;
}

// The hive that `key` lies in.
std::shared_ptr<Hive> HiveOf(RegistryKeyObject* key, RegistryStatus* status) {
  if (!key->predefined) return key->hive;
  return CurrentHive(key->root, true, status);
}

RegistryStatus NewKey(const RegistryKeyObject* parent,
                      std::shared_ptr<Hive> hive, std::int64_t id,
                      bool writable, RegistryKey* out) {
  *out =
      new RegistryKeyObject{parent->root, false, writable, id, std::move(hive)};
  return kRegistryOk;
}

}  // namespace

// --- The operations ----------------------------------------------------------

RegistryKey RegistryCurrentUser() {
  return &predefined_roots[kCurrentUserRoot];
}
RegistryKey RegistryLocalMachine() {
  return &predefined_roots[kLocalMachineRoot];
}

RegistryStatus RegistryOpenKey(RegistryKey parent, const RegistryUnit* path,
                               RegistryKey* out) {
  *out = nullptr;
  if (parent == nullptr) return kInvalidHandle;
  std::vector<Name> levels;
  RegistryStatus status = SplitPath(path, &levels);
  if (status != kRegistryOk) return status;
  std::shared_ptr<Hive> hive = HiveOf(parent, &status);
  if (hive == nullptr) return status;
  std::int64_t id = kRootKeyId;
  status = hive->OpenPath(parent->id, levels, &id);
  if (status != kRegistryOk) return status;
  return NewKey(parent, std::move(hive), id, true, out);
}

RegistryStatus RegistryCreateKey(RegistryKey parent, const RegistryUnit* path,
                                 std::uint32_t access, RegistryKey* out) {
  *out = nullptr;
  if (parent == nullptr) return kInvalidHandle;
  std::vector<Name> levels;
  RegistryStatus status = SplitPath(path, &levels);
  if (status != kRegistryOk) return status;
  std::shared_ptr<Hive> hive = HiveOf(parent, &status);
  if (hive == nullptr) return status;
  std::int64_t id = kRootKeyId;
  status = parent->writable ? hive->CreatePath(parent->id, levels, &id)
                            : hive->OpenPath(parent->id, levels, &id);
  if (status == kNotFound && !parent->writable) return kAccessDenied;
  if (status != kRegistryOk) return status;
  return NewKey(parent, std::move(hive), id, (access & kRegistryWrite) != 0,
                out);
}

RegistryStatus RegistryQueryValue(RegistryKey key, const RegistryUnit* name,
                                  std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) {
  if (key == nullptr) return kInvalidHandle;
  if (data != nullptr && size == nullptr) return kInvalidParameter;
  RegistryStatus status = kRegistryOk;
  std::shared_ptr<Hive> hive = HiveOf(key, &status);
  if (hive == nullptr) return status;
  return hive->QueryValue(key->id, ValueName(name), type, data, size);
}

RegistryStatus RegistrySetValue(RegistryKey key, const RegistryUnit* name,
                                std::uint32_t type, const std::uint8_t* data,
                                std::uint32_t size) {
  if (key == nullptr) return kInvalidHandle;
  if (!key->writable) return kAccessDenied;
  if (data == nullptr && size != 0) return kInvalidParameter;
  RegistryStatus status = kRegistryOk;
  std::shared_ptr<Hive> hive = HiveOf(key, &status);
  if (hive == nullptr) return status;
  return hive->SetValue(key->id, ValueName(name), type, data, size);
}

RegistryStatus RegistryDeleteKey(RegistryKey parent,
                                 const RegistryUnit* subkey) {
  if (parent == nullptr) return kInvalidHandle;
  if (subkey == nullptr) return kInvalidParameter;
  std::vector<Name> levels;
  RegistryStatus status = SplitPath(subkey, &levels);
  if (status != kRegistryOk) return status;
  std::shared_ptr<Hive> hive = HiveOf(parent, &status);
  if (hive == nullptr) return status;
  return hive->DeleteKey(parent->id, levels);
}

RegistryStatus RegistryDeleteValue(RegistryKey key, const RegistryUnit* name) {
  if (key == nullptr) return kInvalidHandle;
  if (!key->writable) return kAccessDenied;
  RegistryStatus status = kRegistryOk;
  std::shared_ptr<Hive> hive = HiveOf(key, &status);
  if (hive == nullptr) return status;
  return hive->DeleteValue(key->id, ValueName(name));
}

RegistryStatus RegistryFlushKey(RegistryKey key) {
  if (key == nullptr) return kInvalidHandle;
  RegistryStatus status = kRegistryOk;
  std::shared_ptr<Hive> hive =
      key->predefined ? CurrentHive(key->root, false, &status) : key->hive;
  if (hive == nullptr) {
    // A hive that was never created holds nothing to flush.
    return status == kNotFound ? kRegistryOk : status;
  }
  return hive->Flush();
}

RegistryStatus RegistryEnumKey(RegistryKey key, std::uint32_t index,
                               RegistryUnit* name, std::uint32_t* name_size) {
  if (key == nullptr) return kInvalidHandle;
  if (name == nullptr || name_size == nullptr) return kInvalidParameter;
  RegistryStatus status = kRegistryOk;
  std::shared_ptr<Hive> hive = HiveOf(key, &status);
  if (hive == nullptr) return status;
  return hive->EnumKey(key->id, index, name, name_size);
}

RegistryStatus RegistryEnumValue(RegistryKey key, std::uint32_t index,
                                 RegistryUnit* name, std::uint32_t* name_size,
                                 std::uint32_t* type, std::uint8_t* data,
                                 std::uint32_t* data_size) {
  if (key == nullptr) return kInvalidHandle;
  if (name == nullptr || name_size == nullptr) return kInvalidParameter;
  if (data != nullptr && data_size == nullptr) return kInvalidParameter;
  RegistryStatus status = kRegistryOk;
  std::shared_ptr<Hive> hive = HiveOf(key, &status);
  if (hive == nullptr) return status;
  return hive->EnumValue(key->id, index, name, name_size, type, data,
                         data_size);
}

RegistryStatus RegistryCloseKey(RegistryKey key) {
  if (key == nullptr) return kInvalidHandle;
  if (!key->predefined) delete key;
  return kRegistryOk;
}

}  // namespace platform

namespace utils {
const Registry::Key Registry::kCurrentUser =
    &platform::predefined_roots[platform::kCurrentUserRoot];
const Registry::Key Registry::kLocalMachine =
    &platform::predefined_roots[platform::kLocalMachineRoot];
}  // namespace utils
}  // namespace tessel
