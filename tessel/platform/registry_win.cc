// The registry operations on Windows: each forwards to the registry API.
#include <windows.h>

#include <type_traits>

#include "tessel/platform/registry_api.h"

namespace tessel {
namespace platform {

static_assert(std::is_same<RegistryKey, HKEY>::value,
              "the opaque key handle type is HKEY");
static_assert(std::is_same<RegistryUnit, WCHAR>::value,
              "key and value names are WCHAR text");

namespace {

REGSAM AccessMask(std::uint32_t access) {
  REGSAM mask = 0;
  if (access & kRegistryRead) mask |= KEY_READ;
  if (access & kRegistryWrite) mask |= KEY_WRITE;
  return mask;
}

// Whether every key name of `path` fits the registry's documented limit. The
// registry refuses longer ones itself; some implementations accept them, so
// the limit is checked here, the same on every platform.
bool KeyNamesFit(const RegistryUnit* path) {
  std::uint32_t length = 0;
  for (; path != nullptr && *path != 0; ++path) {
    length = *path == L'\\' ? 0 : length + 1;
    if (length > kRegistryMaxKeyNameUnits) return false;
  }
  return true;
}

}  // namespace

RegistryKey RegistryCurrentUser() { return HKEY_CURRENT_USER; }
RegistryKey RegistryLocalMachine() { return HKEY_LOCAL_MACHINE; }

RegistryStatus RegistryOpenKey(RegistryKey parent, const RegistryUnit* path,
                               RegistryKey* out) {
  *out = nullptr;
  if (!KeyNamesFit(path)) return ERROR_INVALID_PARAMETER;
  // A handle of its own also for an empty path (RegOpenKeyW hands back the
  // parent's, which closing it would close), with the access the key grants
  // (keys under the machine's root may be read only).
  return RegOpenKeyExW(parent, path, 0, MAXIMUM_ALLOWED, out);
}

RegistryStatus RegistryCreateKey(RegistryKey parent, const RegistryUnit* path,
                                 std::uint32_t access, RegistryKey* out) {
  *out = nullptr;
  static_assert(kRegistryInvalidParameter == ERROR_INVALID_PARAMETER,
                "the statuses are the system's");
  if (!KeyNamesFit(path)) return ERROR_INVALID_PARAMETER;
  return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                         AccessMask(access), nullptr, out, nullptr);
}

RegistryStatus RegistryQueryValue(RegistryKey key, const RegistryUnit* name,
                                  std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) {
  static_assert(sizeof(DWORD) == sizeof(std::uint32_t), "DWORD is 32 bits");
  return RegQueryValueExW(key, name, nullptr, reinterpret_cast<DWORD*>(type),
                          data, reinterpret_cast<DWORD*>(size));
}

RegistryStatus RegistrySetValue(RegistryKey key, const RegistryUnit* name,
                                std::uint32_t type, const std::uint8_t* data,
                                std::uint32_t size) {
  return RegSetValueExW(key, name, 0, type, data, size);
}

RegistryStatus RegistryDeleteKey(RegistryKey parent,
                                 const RegistryUnit* subkey) {
  if (!KeyNamesFit(subkey)) return ERROR_INVALID_PARAMETER;
  return RegDeleteKeyW(parent, subkey);
}

RegistryStatus RegistryDeleteValue(RegistryKey key, const RegistryUnit* name) {
  return RegDeleteValueW(key, name);
}

RegistryStatus RegistryFlushKey(RegistryKey key) { return RegFlushKey(key); }

RegistryStatus RegistryEnumKey(RegistryKey key, std::uint32_t index,
                               RegistryUnit* name, std::uint32_t* name_size) {
  static_assert(kRegistryMoreData == ERROR_MORE_DATA &&
                    kRegistryNoMoreItems == ERROR_NO_MORE_ITEMS,
                "the enumeration statuses are the system's");
  return RegEnumKeyExW(key, index, name, reinterpret_cast<DWORD*>(name_size),
                       nullptr, nullptr, nullptr, nullptr);
}

RegistryStatus RegistryEnumValue(RegistryKey key, std::uint32_t index,
                                 RegistryUnit* name, std::uint32_t* name_size,
                                 std::uint32_t* type, std::uint8_t* data,
                                 std::uint32_t* data_size) {
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  return RegEnumValueW(key, index, name, reinterpret_cast<DWORD*>(name_size),
                       nullptr, reinterpret_cast<DWORD*>(type), data,
                       reinterpret_cast<DWORD*>(data_size));
}

RegistryStatus RegistryCloseKey(RegistryKey key) {
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  return RegCloseKey(key);
}

}  // namespace platform
}  // namespace tessel
