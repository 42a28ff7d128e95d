// The registry operations on platforms without a registry: a stand-in that
// keeps each root in a hive of its own (registry_hive_file_posix.h says
// where, registry_hive_posix.h how).
//
// A file that is not a hive (not SQLite, or without this format's
// application id and version) makes every call on its root fail; it is never
// written to.
//
// One connection per root is kept for the life of the process and reused
// while the hive's file stays the same one (same path, device and inode);
// handles keep the connection they were opened on.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tessel/platform/registry_api.h"
#include "tessel/platform/registry_hive_file_posix.h"
#include "tessel/platform/registry_hive_posix.h"
#include "tessel/platform/registry_names_posix.h"
#include "tessel/platform/registry_status_posix.h"

namespace tessel {
namespace platform {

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

RegistryKeyObject registry_current_user_root = {kCurrentUserRoot, true, true,
                                                kRootKeyId, nullptr};
RegistryKeyObject registry_local_machine_root = {kLocalMachineRoot, true, true,
                                                 kRootKeyId, nullptr};

// --- The connection cache ----------------------------------------------------

namespace {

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
    const int stat_error = errno;  // closing the old connection may change it
    if (cached != nullptr) cached->hive.reset();
    if (stat_error != ENOENT || !create) {
      *status = stat_error == ENOENT ? kNotFound : kIoFailed;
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
  RemoveCreationLeftovers(file);
  std::shared_ptr<Hive> hive = Hive::Open(file, status);
  if (hive == nullptr) return nullptr;
  if (cached != nullptr) {
    cached->file = file;
    cached->device = st.st_dev;
    cached->inode = st.st_ino;
    cached->hive = hive;
  }
  return hive;
}

// The hive that `key` lies in. A root's hive file is created only for an
// operation that writes (`create`); for one that only reads, a root without
// a hive file is empty (null with *status kNotFound), as a real root that
// holds nothing, so that reading never creates anything.
std::shared_ptr<Hive> HiveOf(RegistryKeyObject* key, RegistryStatus* status,
                             bool create) {
  if (!key->predefined) return key->hive;
  return CurrentHive(key->root, create, status);
}

// Whether a read of a root found no hive file: it holds nothing.
bool NoHiveYet(const RegistryKeyObject* key, RegistryStatus status) {
  return key->predefined && status == kNotFound;
}

// The length of the name `text` in units (null: empty).
std::size_t NameLength(const RegistryUnit* text) {
  std::size_t length = 0;
  while (text != nullptr && text[length] != 0) ++length;
  return length;
}

// Folds `levels` again for a hive that keeps another rule than the one they
// were split with.
void Refold(const Hive& hive, std::vector<Name>* levels) {
  if (hive.fold_rule() == FoldRule::kUnicode) return;
  for (Name& level : *levels)
    level.folded = FoldName(level.exact, hive.fold_rule());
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

namespace {

constexpr RegistryStatus kOutOfMemory = 14;  // ERROR_OUTOFMEMORY

// Held by every operation: the connection cache, the connections and their
// prepared statements are shared by all threads of the process.
std::mutex registry_mutex;

// Runs one operation under the lock; a failed allocation fails the
// operation instead of leaving the call.
template <typename Operation>
RegistryStatus Serialized(Operation&& operation) {
  try {
    std::lock_guard<std::mutex> lock(registry_mutex);
    return operation();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (...) {
    return kIoFailed;
  }
}

// The hive below `parent` and the names of `path`'s levels, folded as that
// hive folds them.
// A path of no levels names `parent` itself, which then gets a hive even
// when it is opened only to be read (`create` false).
RegistryStatus ResolvePath(RegistryKey parent, const RegistryUnit* path,
                           bool create, std::vector<Name>* levels,
                           std::shared_ptr<Hive>* hive) {
  if (parent == nullptr) return kInvalidHandle;
  RegistryStatus status = SplitPath(path, FoldRule::kUnicode, levels);
  if (status != kRegistryOk) return status;
  *hive = HiveOf(parent, &status, create || levels->empty());
  if (*hive == nullptr) return status;
  Refold(**hive, levels);
  return kRegistryOk;
}

}  // namespace

RegistryKey RegistryCurrentUser() { return &registry_current_user_root; }
RegistryKey RegistryLocalMachine() { return &registry_local_machine_root; }

RegistryStatus RegistryOpenKey(RegistryKey parent, const RegistryUnit* path,
                               RegistryKey* out) {
  return Serialized([&]() -> RegistryStatus {
    *out = nullptr;
    std::vector<Name> levels;
    std::shared_ptr<Hive> hive;
    // A root without a hive file holds no keys: kNotFound.
    RegistryStatus status = ResolvePath(parent, path, false, &levels, &hive);
    if (status != kRegistryOk) return status;
    std::int64_t id = kRootKeyId;
    status = hive->OpenPath(parent->id, levels, &id);
    if (status != kRegistryOk) return status;
    return NewKey(parent, std::move(hive), id, true, out);
  });
}

RegistryStatus RegistryCreateKey(RegistryKey parent, const RegistryUnit* path,
                                 std::uint32_t access, RegistryKey* out) {
  return Serialized([&]() -> RegistryStatus {
    *out = nullptr;
    std::vector<Name> levels;
    std::shared_ptr<Hive> hive;
    RegistryStatus status = ResolvePath(parent, path, true, &levels, &hive);
    if (status != kRegistryOk) return status;
    std::int64_t id = kRootKeyId;
    status = parent->writable ? hive->CreatePath(parent->id, levels, &id)
                              : hive->OpenPath(parent->id, levels, &id);
    if (status == kNotFound && !parent->writable) return kAccessDenied;
    if (status != kRegistryOk) return status;
    return NewKey(parent, std::move(hive), id, (access & kRegistryWrite) != 0,
                  out);
  });
}

RegistryStatus RegistryQueryValue(RegistryKey key, const RegistryUnit* name,
                                  std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) {
  return Serialized([&]() -> RegistryStatus {
    if (key == nullptr) return kInvalidHandle;
    if (data != nullptr && size == nullptr) return kInvalidParameter;
    RegistryStatus status = kRegistryOk;
    std::shared_ptr<Hive> hive = HiveOf(key, &status, false);
    if (hive == nullptr) return status;
    return hive->QueryValue(key->id, ValueName(name, hive->fold_rule()), type,
                            data, size);
  });
}

RegistryStatus RegistrySetValue(RegistryKey key, const RegistryUnit* name,
                                std::uint32_t type, const std::uint8_t* data,
                                std::uint32_t size) {
  return Serialized([&]() -> RegistryStatus {
    if (key == nullptr) return kInvalidHandle;
    if (!key->writable) return kAccessDenied;
    if (data == nullptr && size != 0) return kInvalidParameter;
    if (NameLength(name) > kRegistryMaxValueNameUnits) return kInvalidParameter;
    RegistryStatus status = kRegistryOk;
    std::shared_ptr<Hive> hive = HiveOf(key, &status, true);
    if (hive == nullptr) return status;
    return hive->SetValue(key->id, ValueName(name, hive->fold_rule()), type,
                          data, size);
  });
}

RegistryStatus RegistryDeleteKey(RegistryKey parent,
                                 const RegistryUnit* subkey) {
  return Serialized([&]() -> RegistryStatus {
    if (parent == nullptr) return kInvalidHandle;
    if (subkey == nullptr) return kInvalidParameter;
    std::vector<Name> levels;
    RegistryStatus status = SplitPath(subkey, FoldRule::kUnicode, &levels);
    if (status != kRegistryOk) return status;
    // A root without a hive file has no key to delete: kNotFound.
    std::shared_ptr<Hive> hive = HiveOf(parent, &status, false);
    if (hive == nullptr) return status;
    Refold(*hive, &levels);
    return hive->DeleteKey(parent->id, levels);
  });
}

RegistryStatus RegistryDeleteValue(RegistryKey key, const RegistryUnit* name) {
  return Serialized([&]() -> RegistryStatus {
    if (key == nullptr) return kInvalidHandle;
    if (!key->writable) return kAccessDenied;
    RegistryStatus status = kRegistryOk;
    std::shared_ptr<Hive> hive = HiveOf(key, &status, false);
    if (hive == nullptr) return status;
    return hive->DeleteValue(key->id, ValueName(name, hive->fold_rule()));
  });
}

RegistryStatus RegistryFlushKey(RegistryKey key) {
  return Serialized([&]() -> RegistryStatus {
    if (key == nullptr) return kInvalidHandle;
    RegistryStatus status = kRegistryOk;
    std::shared_ptr<Hive> hive =
        key->predefined ? CurrentHive(key->root, false, &status) : key->hive;
    if (hive == nullptr) {
      // A hive that was never created holds nothing to flush.
      return status == kNotFound ? kRegistryOk : status;
    }
    return hive->Flush();
  });
}

RegistryStatus RegistryEnumKey(RegistryKey key, std::uint32_t index,
                               RegistryUnit* name, std::uint32_t* name_size) {
  return Serialized([&]() -> RegistryStatus {
    if (key == nullptr) return kInvalidHandle;
    if (name == nullptr || name_size == nullptr) return kInvalidParameter;
    RegistryStatus status = kRegistryOk;
    std::shared_ptr<Hive> hive = HiveOf(key, &status, false);
    if (hive == nullptr) return NoHiveYet(key, status) ? kNoMoreItems : status;
    return hive->EnumKey(key->id, index, name, name_size);
  });
}

RegistryStatus RegistryEnumValue(RegistryKey key, std::uint32_t index,
                                 RegistryUnit* name, std::uint32_t* name_size,
                                 std::uint32_t* type, std::uint8_t* data,
                                 std::uint32_t* data_size) {
  return Serialized([&]() -> RegistryStatus {
    if (key == nullptr) return kInvalidHandle;
    if (name == nullptr || name_size == nullptr) return kInvalidParameter;
    if (data != nullptr && data_size == nullptr) return kInvalidParameter;
    RegistryStatus status = kRegistryOk;
    std::shared_ptr<Hive> hive = HiveOf(key, &status, false);
    if (hive == nullptr) return NoHiveYet(key, status) ? kNoMoreItems : status;
    return hive->EnumValue(key->id, index, name, name_size, type, data,
                           data_size);
  });
}

RegistryStatus RegistryCloseKey(RegistryKey key) {
  return Serialized([&]() -> RegistryStatus {
    if (key == nullptr) return kInvalidHandle;
    if (!key->predefined) delete key;
    return kRegistryOk;
  });
}

}  // namespace platform
}  // namespace tessel
