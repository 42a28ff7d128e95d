// One hive of the registry stand-in: an SQLite database holding the keys and
// values of one root, with the registry's rules.
//
// The database runs in WAL mode with synchronous=NORMAL: every change is one
// transaction, so a crash leaves each value either old or new, and several
// processes may read and write a hive at once (writers wait for each other up
// to kBusyTimeoutMs). Flush makes the committed changes durable.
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
// version. Names are stored with the folding of FoldUnit; changing that rule
// needs a new version.
inline constexpr std::int64_t kHiveApplicationId = 0x54534C48;
inline constexpr std::int64_t kHiveFormatVersion = 1;

inline constexpr int kBusyTimeoutMs = 10000;

inline constexpr const char kHiveSchema[] =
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

// One open hive database with its prepared statements.
class Hive {
 public:
  // Opens the hive `file`, or gives null when it cannot be opened or is not
  // a hive.
  static std::shared_ptr<Hive> Open(const std::string& file);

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

  static std::int64_t PragmaValue(sqlite3* db, const char* pragma);
  bool PrepareStatements();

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

  std::string file_;
  Database db_;  // declared before the statements: closed after them
  Statement statements_[kStatementCount];
};

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_HIVE_POSIX_H_
