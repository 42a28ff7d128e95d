// SQLite handles of the registry stand-in, each closed by its owner, and the
// mapping of SQLite's failures to registry statuses.
#ifndef TESSEL_PLATFORM_REGISTRY_SQLITE_POSIX_H_
#define TESSEL_PLATFORM_REGISTRY_SQLITE_POSIX_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tessel/platform/registry_api.h"
#include "tessel/platform/registry_status_posix.h"

namespace tessel {
namespace platform {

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
// they must outlive the use. A bind that fails (a blob too large for SQLite)
// is kept, and Step then answers it instead of running the statement.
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
    return Keep(sqlite3_bind_int64(statement_, index, value));
  }
  StatementUse& Bind(int index, const std::string& blob) {
    return BindBlob(index, blob.data(), blob.size());
  }
  StatementUse& BindBlob(int index, const void* data, std::size_t size) {
    // A null pointer would bind NULL; an empty blob is wanted.
    static const char kNothing = 0;
    return Keep(sqlite3_bind_blob64(
        statement_, index, size == 0 ? &kNothing : data, size, SQLITE_STATIC));
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    return bind_rc_ == SQLITE_OK ? sqlite3_step(statement_) : bind_rc_;
  }

  sqlite3_stmt* get() const { return statement_; }

 private:
  StatementUse& Keep(int rc) {
    if (bind_rc_ == SQLITE_OK) bind_rc_ = rc;
    return *this;
  }

  sqlite3_stmt* statement_;
  int bind_rc_ = SQLITE_OK;  // the first bind that failed
};

// The status of a failed SQLite call.
inline RegistryStatus FailureStatus(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:
      return kBadHive;
    case SQLITE_TOOBIG:
      return kInvalidParameter;
    default:
      return kIoFailed;
  }
}

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_SQLITE_POSIX_H_
