/*
 * Runs the registry's key and value operations as SQL on one SQLite database per hive. Open checks
 * the database, applies its settings, refolds old names where it can and prepares the statements
 * that the other methods then look up by StatementId. OpenPath and CreatePath turn a path of names
 * into a key id, which the value and enumeration calls take. Another process may delete that key
 * in between, so those calls tell a deleted key from a missing value. Path walks, key deletion and
 * enumeration run inside a Transaction, which rolls back on any return that did not commit.
 */
#include "tessel/platform/registry_hive_posix.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "tessel/platform/registry_status_posix.h"

namespace tessel {
namespace platform {

// Opens without SQLITE_OPEN_CREATE, so a missing file is a failure and not a new, empty database.
// On success *status still holds the kRegistryOk that Check gave.
std::shared_ptr<Hive> Hive::Open(const std::string& file,
                                 RegistryStatus* status) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite usually hands back a handle even when the open fails, so it gets an owner before rc is
  // looked at.
  Database db(raw);
  if (rc != SQLITE_OK) {
    *status = FailureStatus(rc);
    return nullptr;
  }
  sqlite3_extended_result_codes(db.get(), 1);
  // Set before Check, so that its reads also wait for another process's lock instead of failing at
  // once.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // Checked before anything could be written: the settings below write the
  // journal mode into a hive that still uses WAL.
  std::int64_t version = 0;
  *status = Check(db.get(), &version);
  if (*status != kRegistryOk) return nullptr;
  // Unlike the journal mode below, this setting must succeed: without it a commit might return
  // before its data is on disk.
  const int settings_rc =
      sqlite3_exec(db.get(), kHiveSynchronous, nullptr, nullptr, nullptr);
  if (settings_rc != SQLITE_OK) {
    *status = FailureStatus(settings_rc);
    return nullptr;
  }
  // Refused while another connection has a WAL hive open (see above).
  sqlite3_exec(db.get(), kHiveJournalMode, nullptr, nullptr, nullptr);
  std::shared_ptr<Hive> hive(new Hive(file, std::move(db)));
  // Lookups compare the folded column byte for byte, so names must be folded with the rule the
  // rows were stored with. A version 1 hive that could not be refolded stays usable under kNarrow;
  // otherwise the default kUnicode holds.
  if (version == kHiveNarrowFoldVersion && !hive->Refold()) {
    hive->fold_rule_ = FoldRule::kNarrow;
  }
  const int prepare_rc = hive->PrepareStatements();
  if (prepare_rc != SQLITE_OK) {
    *status = FailureStatus(prepare_rc);
    return nullptr;
  }
  return hive;
}

// Works on a bare connection, even a read-only one, so a newly created file can be checked before
// any Hive exists. *version_out is set once the marker is accepted, even if the page check then
// fails.
RegistryStatus Hive::Check(sqlite3* db, std::int64_t* version_out) {
  std::int64_t application_id = 0;
  std::int64_t version = 0;
  int rc = PragmaValue(db, "PRAGMA application_id", &application_id);
  if (rc == SQLITE_OK) rc = PragmaValue(db, "PRAGMA user_version", &version);
  if (rc != SQLITE_OK) return FailureStatus(rc);
  // A plain SQLite database has application id 0 unless someone set it, so it is turned away here
  // before the costlier page check.
  if (application_id != kHiveApplicationId ||
      (version != kHiveFormatVersion && version != kHiveNarrowFoldVersion)) {
    return kBadHive;
  }
  if (version_out != nullptr) *version_out = version;
  // quick_check answers one row "ok" for a sound database, and rows that
  // name the faults otherwise.
  sqlite3_stmt* raw = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &raw, nullptr);
  Statement check(raw);
  if (rc != SQLITE_OK) return FailureStatus(rc);
  rc = sqlite3_step(check.get());
  if (rc != SQLITE_ROW) return FailureStatus(rc);
  const auto* text =
      reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  if (text == nullptr || std::strcmp(text, "ok") != 0) return kBadHive;
  // Stepping on to SQLITE_DONE runs the check to its end, so an error that shows up only then is
  // not lost.
  rc = sqlite3_step(check.get());
  return rc == SQLITE_DONE ? kRegistryOk : FailureStatus(rc);
}

namespace {

// tessel_fold(name): the name's UTF-16LE bytes folded with FoldRule::kUnicode.
void FoldFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  // The blob is fetched before its size, the order SQLite asks for. An empty blob comes back as a
  // null pointer, which std::string must not be given.
  const auto* bytes = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  // An exception must not unwind through SQLite's C code. Running out of memory becomes an SQL
  // error instead, which fails the UPDATE and with it the refold.
  try {
    const std::string folded =
        FoldName(std::string(bytes == nullptr ? "" : bytes,
                             static_cast<std::size_t>(size)),
                 FoldRule::kUnicode);
    // SQLITE_TRANSIENT makes SQLite take its own copy, since `folded` dies at the end of this
    // block.
    sqlite3_result_blob64(context, folded.data(), folded.size(),
                          SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace

// Rows and version number change in one transaction, so a crash leaves either version 1 with its
// old folds or version 2 with the new ones, never a mix.
bool Hive::Refold() {
  sqlite3* db = db_.get();
  if (sqlite3_create_function(db, "tessel_fold", 1,
                              SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                              &FoldFunction, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  // Folding is idempotent (an upper case has no upper case of its own), so
  // no row collides with another's old name on the way: a unique-constraint
  // failure means two names of one key would become one.
  const int rc =
      sqlite3_exec(db,
                   "BEGIN IMMEDIATE;"
                   "UPDATE hive_keys SET folded = tessel_fold(name);"
                   "UPDATE hive_values SET folded = tessel_fold(name);"
                   "PRAGMA user_version=2;"  // kHiveFormatVersion
                   "COMMIT;",
                   nullptr, nullptr, nullptr);
  // A failing statement can leave the transaction open, while some errors make SQLite roll back by
  // itself. Autocommit is 0 only in the first case, where the ROLLBACK is needed.
  if (rc != SQLITE_OK && sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // Null callbacks remove the function again; only the refold needs it.
  sqlite3_create_function(db, "tessel_fold", 1, SQLITE_UTF8, nullptr, nullptr,
                          nullptr, nullptr);
  return rc == SQLITE_OK;
}

int Hive::PragmaValue(sqlite3* db, const char* pragma, std::int64_t* value) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(statement.get());
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_NOTADB : rc;
  *value = sqlite3_column_int64(statement.get(), 0);
  return SQLITE_OK;
}

int Hive::PrepareStatements() {
  // Indexed by StatementId, so both lists must keep the same order: kFindKey is 4 and its SELECT
  // is the fifth text.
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
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

RegistryStatus Hive::CheckKey(std::int64_t id) {
  // A root has no row in hive_keys, so the query would wrongly report it as deleted.
  if (id == kRootKeyId) return kRegistryOk;
  StatementUse use(statement(kKeyExists));
  const int rc = use.Bind(1, id).Step();
  if (rc == SQLITE_ROW) return kRegistryOk;
  return rc == SQLITE_DONE ? kKeyDeleted : FailureStatus(rc);
}

// A partial walk is still kRegistryOk, so callers must compare *found with levels.size(). With
// levels a, b, c of which only a and b exist, *found is 2 and *id is b's id. With no levels, *id
// is `parent` itself.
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
  // One read transaction around the walk lets every level be read from the same state of the hive.
  // On kNotFound *id holds the deepest key that exists, not the one asked for.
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
  // BEGIN IMMEDIATE takes the write lock now, so no other process can add or remove a key between
  // the walk and the inserts.
  Transaction write(*this, true);
  status = write.BeginStatus();
  if (status != kRegistryOk) return status;
  std::size_t found = 0;
  // Walks again because another process may have created some or all of the levels since OpenPath
  // looked.
  status = Walk(parent, levels, id, &found);
  if (status != kRegistryOk) return status;
  // Each new key becomes the parent of the next. If only a of a, b, c exists, b is inserted under
  // a's id and c under b's new id. A failure on the way rolls back all of them.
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

// With null `data` only the type and length are reported. With a buffer, `size` must not be null
// and holds its capacity: for a 12-byte value and *size 8 the result is kMoreData, *size becomes
// 12 and no data is copied.
RegistryStatus Hive::QueryValue(std::int64_t key, const Name& name,
                                std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* size) {
  StatementUse use(statement(kQueryValue));
  const int rc = use.Bind(1, key).Bind(2, name.folded).Step();
  // No row means either that the value is missing or that the whole key is gone; CheckKey decides
  // which.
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
    // An empty blob is a null pointer in SQLite, which memcpy must not be given even for zero
    // bytes.
    if (length > 0) std::memcpy(data, stored, length);
  }
  if (size != nullptr) *size = length;
  return kRegistryOk;
}

// A single statement outside any Transaction, which SQLite commits by itself.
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
  // Inserting and overwriting both count as one changed row, even if the data is the same. Zero
  // means the statement's WHERE found no such key.
  return Changes() == 1 ? kRegistryOk : kKeyDeleted;
}

RegistryStatus Hive::DeleteKey(std::int64_t parent,
                               const std::vector<Name>& levels) {
  // The write lock is held from the walk to the commit, so no process can add a subkey after the
  // check for subkeys has passed.
  Transaction write(*this, true);
  RegistryStatus status = write.BeginStatus();
  if (status != kRegistryOk) return status;
  std::int64_t id = kRootKeyId;
  std::size_t found = 0;
  status = Walk(parent, levels, &id, &found);
  if (status != kRegistryOk) return status;
  if (found != levels.size()) return kNotFound;
  // Reached when `levels` is empty and `parent` is the root. With any other parent, empty `levels`
  // deletes the parent itself.
  if (id == kRootKeyId) return kAccessDenied;  // a root is never deleted
  {
    // A key with subkeys is refused, as its children would be left under a parent that no path
    // reaches. Values do not stand in the way.
    StatementUse use(statement(kHasSubKeys));
    const int rc = use.Bind(1, id).Step();
    if (rc == SQLITE_ROW) return kAccessDenied;
    if (rc != SQLITE_DONE) return FailureStatus(rc);
  }
  // The schema has no foreign keys, so the values must be deleted explicitly or they would outlive
  // their key.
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
  // The primary key allows at most one match. Zero rows means a missing value or a deleted key,
  // told apart as in QueryValue.
  if (Changes() == 1) return kRegistryOk;
  const RegistryStatus key_status = CheckKey(key);
  return key_status == kRegistryOk ? kNotFound : key_status;
}

RegistryStatus Hive::Flush() {
  // Each commit was made durable by SQLite before its call returned (see
  // the header).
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
  // On entry *size counts the terminator, on success it does not: a 3-unit name needs *size of at
  // least 4 and returns 3. When the buffer is too small, *size stays as it was.
  if (*size <= units) return kMoreData;
  for (std::uint32_t i = 0; i < units; ++i) {
    // Units are built low byte first, so the result does not depend on the host's byte order:
    // bytes 0x52 0x00 give 0x0052.
    name[i] = static_cast<RegistryUnit>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  name[units] = 0;
  *size = units;
  return kRegistryOk;
}

}  // namespace

RegistryStatus Hive::EnumKey(std::int64_t key, std::uint32_t index,
                             RegistryUnit* name, std::uint32_t* name_size) {
  // The transaction lets CheckKey below see the same state as the query, so an index past the end
  // is not confused with a deleted key. It does not span calls: a key added or removed between two
  // calls can shift the later indexes.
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
  // The data buffer is tested before anything is copied, so here only *data_size changes. If
  // instead the name buffer is too short, CopyName returns kMoreData and *data_size keeps the
  // caller's value.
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
  // Also set when `data` is null, so a caller can ask for the length first. `data_size` itself may
  // be null only if `data` is.
  if (data_size != nullptr) *data_size = length;
  return kRegistryOk;
}

}  // namespace platform
}  // namespace tessel
