#include "tessel/platform/registry_hive_posix.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tessel/platform/registry_hive_file_posix.h"
#include "tessel/platform/registry_status_posix.h"

namespace tessel {
namespace platform {

std::shared_ptr<Hive> Hive::Open(const std::string& file) {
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

std::int64_t Hive::PragmaValue(sqlite3* db, const char* pragma) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return -1;
  }
  Statement statement(raw);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(statement.get(), 0);
}

bool Hive::PrepareStatements() {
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
    const int rc = sqlite3_prepare_v3(db_.get(), kText[i], -1,
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    statements_[i].reset(raw);
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

RegistryStatus Hive::CheckKey(std::int64_t id) {
  if (id == kRootKeyId) return kRegistryOk;
  StatementUse use(statement(kKeyExists));
  const int rc = use.Bind(1, id).Step();
  if (rc == SQLITE_ROW) return kRegistryOk;
  return rc == SQLITE_DONE ? kKeyDeleted : FailureStatus(rc);
}

RegistryStatus Hive::Walk(std::int64_t parent, const std::vector<Name>& levels,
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

}  // namespace platform
}  // namespace tessel
