// One hive of the registry stand-in: an SQLite database holding the keys and
// values of one root, with the registry's rules.
//
// Every change is one transaction, so a crash leaves each value either old or
// new, and several processes may read and write a hive at once (each waits
// for the others' locks up to kBusyTimeoutMs).
//
// The database uses a rollback journal (journal_mode=TRUNCATE) with
// synchronous=FULL, never WAL: SQLite before 3.51.3 (Debian ships 3.40.1)
// has a documented race in which a checkpoint that runs while another
// connection commits and resets the WAL can corrupt the database, and a
// hive is used by several processes at once, which is exactly that pattern.
// With a rollback journal there is no checkpoint at all; SQLite syncs the
// journal and the database at each commit and syncs the emptied journal
// afterwards, so a change is durable when its call returns, through SQLite
// alone (no descriptor of ours ever touches SQLite's files, whose POSIX
// locks a close of ours would drop). TRUNCATE rather than DELETE: the
// truncated journal is synced, where an unlinked one would need a sync of
// the folder to be sure the commit survives a power loss. Flush therefore
// has nothing left to write.
//
// A hive is checked (PRAGMA quick_check) when a process opens it; a hive
// that fails the check is treated like a file that is not a hive.
//
// No transaction or statement stays open between calls, so every call sees
// what other processes committed before it.
#ifndef TESSEL_PLATFORM_REGISTRY_HIVE_POSIX_H_
#define TESSEL_PLATFORM_REGISTRY_HIVE_POSIX_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessel/platform/registry_api.h"
#include "tessel/platform/registry_names_posix.h"
#include "tessel/platform/registry_sqlite_posix.h"

namespace tessel {
namespace platform {

// The key id of a root; the keys directly below it have it as their parent.
inline constexpr std::int64_t kRootKeyId = 0;

// The format marker of a hive database: its application id ("TSLH") and
// version. Names are stored folded (registry_names_posix.h); changing the
// rule needs a new version. Version 1 folded with FoldRule::kNarrow and is
// refolded to version 2 when a process opens it, unless two names of one key
// would then become one: such a hive keeps version 1 and its rule.
inline constexpr std::int64_t kHiveApplicationId = 0x54534C48;
inline constexpr std::int64_t kHiveFormatVersion = 2;
inline constexpr std::int64_t kHiveNarrowFoldVersion = 1;

inline constexpr int kBusyTimeoutMs = 10000;

// The durability and journal settings of every connection to a hive. A hive
// that an earlier build created in WAL mode changes to the rollback journal
// once no other connection has it open; until then its commits are synced to
// the WAL (synchronous=FULL) and are durable as well.
inline constexpr const char kHiveSynchronous[] = "PRAGMA synchronous=FULL";
inline constexpr const char kHiveJournalMode[] = "PRAGMA journal_mode=TRUNCATE";

inline constexpr const char kHiveSchema[] =
    "BEGIN;"
    "PRAGMA application_id=1414745160;"  // kHiveApplicationId
    "PRAGMA user_version=2;"             // kHiveFormatVersion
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

static_assert(kHiveApplicationId == 1414745160 && kHiveFormatVersion == 2,
              "kHiveSchema writes the format marker");

// One open hive database with its prepared statements.
class Hive {
 public:
  // Opens the hive `file` and checks it. Null with *status kBadHive when it
  // is not a hive or fails the check, kIoFailed when it cannot be opened or
  // read.
  static std::shared_ptr<Hive> Open(const std::string& file,
                                    RegistryStatus* status);

  // Checks the database `db`: a hive of a known format version (stored in
  // *version when not null) whose pages are sound. kRegistryOk, kBadHive or
  // kIoFailed.
  static RegistryStatus Check(sqlite3* db, std::int64_t* version = nullptr);

  // The folding rule that this hive's names are stored with.
  FoldRule fold_rule() const { return fold_rule_; }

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

  // The integer that `pragma` answers, or the failed SQLite code as an
  // error (with *value untouched).
  static int PragmaValue(sqlite3* db, const char* pragma, std::int64_t* value);
  // SQLITE_OK, or the code of the first statement that failed.
  int PrepareStatements();

  sqlite3_stmt* statement(StatementId id) const {
    return statements_[id].get();
  }

  // Whether key `id` exists; a root always does.
  RegistryStatus CheckKey(std::int64_t id);
  // Walks `levels` down from `parent`. *id is the last key found; *found is
  // how many levels were.
  RegistryStatus Walk(std::int64_t parent, const std::vector<Name>& levels,
                      std::int64_t* id, std::size_t* found);

  // The number of rows that the last statement changed.
  int Changes() const { return sqlite3_changes(db_.get()); }

  // Refolds the names of a version 1 hive and makes it version 2; false
  // (and nothing changed) when two names would become one or it failed.
  bool Refold();

  std::string file_;
  FoldRule fold_rule_ = FoldRule::kUnicode;
  Database db_;  // declared before the statements: closed after them
  Statement statements_[kStatementCount];
};

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_HIVE_POSIX_H_
