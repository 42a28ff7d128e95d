#include "tessel/registry_store/registry.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tessel/foundation/thread_local.h"
#include "tessel/platform/registry_api.h"
#include "tessel/platform/registry_env.h"

namespace tessel {
namespace utils {
namespace {

using Unit = tessel_ustring::Unit;

// The error codes that the functions here name (Win32's, which the stand-in
// uses as well).
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kOutOfMemory = 14;

// Registry::LastFailure of this thread.
thread_local std::uint32_t last_failure TESSEL_INITIAL_EXEC_TLS = 0;

// Records `status` as this thread's last failure unless it says success, a
// missing key or value, or the end or size of a listing; returns it.
platform::RegistryStatus Noted(platform::RegistryStatus status) {
  if (status != platform::kRegistryOk && status != kFileNotFound &&
      status != kPathNotFound && status != platform::kRegistryNoMoreItems &&
      status != platform::kRegistryMoreData) {
    last_failure = status;
  }
  return status;
}

// Records that memory ran out as this thread's last failure; returns
// `result`, the operation's answer for a failure.
template <typename T>
T NoMemory(T result) {
  last_failure = kOutOfMemory;
  return result;
}

// A key handle that is closed when it goes out of scope.
class ScopedKey {
 public:
  explicit ScopedKey(Registry::Key key = nullptr) : key_(key) {}
  ~ScopedKey() { Close(); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  Registry::Key get() const { return key_; }
  Registry::Key* out() { return &key_; }
  explicit operator bool() const { return key_ != nullptr; }
  void Close() {
    if (key_ != nullptr) platform::CurrentRegistryEnv().CloseKey(key_);
    key_ = nullptr;
  }
  Registry::Key Release() {
    Registry::Key key = key_;
    key_ = nullptr;
    return key;
  }

 private:
  Registry::Key key_;
};

constexpr std::uint32_t kReadAccess = platform::kRegistryRead;
constexpr std::uint32_t kReadWriteAccess =
    platform::kRegistryRead | platform::kRegistryWrite;

// The name of path\subkey, leaving out an empty part.
tessel_ustring KeyName(const tessel_ustring& path,
                       const tessel_ustring& subkey) {
  if (path.IsEmpty()) return subkey;
  if (subkey.IsEmpty()) return path;
  tessel_ustring name = path;
  name.Append(tessel_ustring("\\"));
  name.Append(subkey);
  return name;
}

// The name path\subkey as the two calls OpenKey(root, path) and then
// CreateKey(that key, subkey) would see it (each up to its first NUL), for a
// single call that reaches the same key; empty where the single call could
// read the names otherwise (an empty part, or a subkey starting with a
// separator, which the second call refuses) and where memory ran out.
tessel_ustring JoinedKeyName(const tessel_ustring& path,
                             const tessel_ustring& subkey) noexcept {
  const Unit* subkey_units = subkey.CStr();
  if (*path.CStr() == 0 || *subkey_units == 0 || *subkey_units == u'\\') {
    return tessel_ustring();
  }
  try {
    tessel_ustring name(path.CStr());
    name.Append(tessel_ustring("\\"));
    name.Append(tessel_ustring(subkey_units));
    return name;
  } catch (...) {
    return tessel_ustring();
  }
}

// The number that `text` starts with, after ASCII white space, as strtod
// reads it in the locale in force. A unit outside ASCII (a locale's decimal
// point, as SaveDouble's "%lf" writes it there) is given to strtod in the
// locale's multibyte encoding; one that has none there is part of no number.
bool ScanDouble(const tessel_ustring& text, double* result) {
  std::string narrow;
  narrow.reserve(text.Length());
  std::mbstate_t state{};
  const tessel_ustring::Units& units = text.GetUnits();
  for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    const Unit unit = units[i];
    if (unit < 0x80) {
      narrow.push_back(static_cast<char>(unit));
      continue;
    }
    std::uint32_t code = unit;
    if (sizeof(wchar_t) > 2 && unit >= 0xD800 && unit < 0xDC00 &&
        i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    char bytes[MB_LEN_MAX];
    const std::size_t n =
        std::wcrtomb(bytes, static_cast<wchar_t>(code), &state);
    if (n == static_cast<std::size_t>(-1)) {
      narrow.push_back('\x7f');
      state = std::mbstate_t{};
    } else {
      narrow.append(bytes, n);
    }
  }
  const char* start = narrow.c_str();
  while (*start == ' ' || (*start >= '\t' && *start <= '\r')) ++start;
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (end == start) return false;
  *result = value;
  return true;
}

}  // namespace

// Constant initialisation: the roots are ready before any code runs, also
// for other files' static objects that name them.
#if defined(_WIN32)
const Registry::Key Registry::kCurrentUser =
    reinterpret_cast<Key>(platform::kRegistryCurrentUserHandle);
const Registry::Key Registry::kLocalMachine =
    reinterpret_cast<Key>(platform::kRegistryLocalMachineHandle);
#else
const Registry::Key Registry::kCurrentUser =
    &platform::registry_current_user_root;
const Registry::Key Registry::kLocalMachine =
    &platform::registry_local_machine_root;
#endif

// --- Opening -----------------------------------------------------------------

Registry::Key Registry::OpenKey(Key root, const tessel_ustring& path,
                                const tessel_ustring& subkey) {
  const tessel_ustring name = KeyName(path, subkey);
  Key key = nullptr;
  Noted(platform::CurrentRegistryEnv().OpenKey(root, name.CStr(), &key));
  return key;
}

Registry::Key Registry::OpenKeyForLoad(Key root, const tessel_ustring& path,
                                       const tessel_ustring& subkey) {
  // Both keys exist for almost every read, and one call that opens them at
  // once takes one look into the registry instead of two. Where it fails,
  // the two steps below find, and report, what is missing.
  const tessel_ustring joined = JoinedKeyName(path, subkey);
  if (!joined.IsEmpty()) {
    ScopedKey key;
    if (platform::CurrentRegistryEnv().OpenKey(
            root, joined.CStr(), key.out()) == platform::kRegistryOk &&
        key) {
      return key.Release();
    }
  }
  ScopedKey parent;
  Noted(
      platform::CurrentRegistryEnv().OpenKey(root, path.CStr(), parent.out()));
  if (!parent) return nullptr;  // a read never creates a missing path
  Key key = nullptr;
  Noted(platform::CurrentRegistryEnv().CreateKey(parent.get(), subkey.CStr(),
                                                 kReadAccess, &key));
  return key;
}

Registry::Key Registry::OpenKeyForSave(Key root, const tessel_ustring& path,
                                       const tessel_ustring& subkey) {
  // As for a load: one call creates or opens both keys; where it fails, the
  // two steps below do it, and report why they could not.
  const tessel_ustring joined = JoinedKeyName(path, subkey);
  if (!joined.IsEmpty()) {
    ScopedKey key;
    if (platform::CurrentRegistryEnv().CreateKey(root, joined.CStr(),
                                                 kReadWriteAccess, key.out()) ==
            platform::kRegistryOk &&
        key) {
      return key.Release();
    }
  }
  ScopedKey parent;
  Noted(platform::CurrentRegistryEnv().CreateKey(
      root, path.CStr(), kReadWriteAccess, parent.out()));
  if (!parent) return nullptr;
  Key key = nullptr;
  Noted(platform::CurrentRegistryEnv().CreateKey(parent.get(), subkey.CStr(),
                                                 kReadWriteAccess, &key));
  return key;
}

// --- Tests -------------------------------------------------------------------

bool Registry::PathExists(Key root, const tessel_ustring& path) {
  try {
    ScopedKey key;
    Noted(platform::CurrentRegistryEnv().OpenKey(root, path.CStr(), key.out()));
    return static_cast<bool>(key);
  } catch (...) {
    return NoMemory(false);
  }
}

bool Registry::KeyExists(Key root, const tessel_ustring& path,
                         const tessel_ustring& subkey) {
  try {
    ScopedKey key(OpenKey(root, path, subkey));
    return static_cast<bool>(key);
  } catch (...) {
    return NoMemory(false);
  }
}

bool Registry::ValueExists(Key root, const tessel_ustring& path,
                           const tessel_ustring& subkey,
                           const tessel_ustring& value_name) {
  try {
    ScopedKey key(OpenKey(root, path, subkey));
    if (!key) return false;
    return Noted(platform::CurrentRegistryEnv().QueryValue(
               key.get(), value_name.CStr(), nullptr, nullptr, nullptr)) ==
           platform::kRegistryOk;
  } catch (...) {
    return NoMemory(false);
  }
}

// --- Deletes -----------------------------------------------------------------

bool Registry::DeleteKey(Key root, const tessel_ustring& path,
                         const tessel_ustring& subkey) {
  try {
    if (!ScopedKey(OpenKey(root, path, subkey))) return false;
    ScopedKey parent;
    Noted(platform::CurrentRegistryEnv().OpenKey(root, path.CStr(),
                                                 parent.out()));
    if (!parent) return false;
    Noted(
        platform::CurrentRegistryEnv().DeleteKey(parent.get(), subkey.CStr()));
    return true;
  } catch (...) {
    return NoMemory(false);
  }
}

bool Registry::DeleteValue(Key root, const tessel_ustring& path,
                           const tessel_ustring& subkey,
                           const tessel_ustring& value_name) {
  try {
    {
      ScopedKey key(OpenKey(root, path, subkey));
      if (!key) return false;
      if (Noted(platform::CurrentRegistryEnv().QueryValue(
              key.get(), value_name.CStr(), nullptr, nullptr, nullptr)) !=
          platform::kRegistryOk) {
        return false;
      }
    }
    ScopedKey key(OpenKey(root, path, subkey));
    if (!key) return false;
    Noted(platform::CurrentRegistryEnv().DeleteValue(key.get(),
                                                     value_name.CStr()));
    return true;
  } catch (...) {
    return NoMemory(false);
  }
}

// --- Loads -------------------------------------------------------------------

int Registry::LoadInt(Key root, const tessel_ustring& path,
                      const tessel_ustring& subkey,
                      const tessel_ustring& value_name, int default_value) {
  try {
    ScopedKey key(OpenKeyForLoad(root, path, subkey));
    if (!key) return default_value;
    // Data shorter than 4 bytes leaves the rest of the buffer 0.
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    std::uint32_t type = 0;
    std::uint32_t size = sizeof bytes;
    const platform::RegistryStatus status =
        Noted(platform::CurrentRegistryEnv().QueryValue(
            key.get(), value_name.CStr(), &type, bytes, &size));
    key.Close();
    if (status != platform::kRegistryOk) return default_value;
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) |
                               static_cast<std::uint32_t>(bytes[1]) << 8 |
                               static_cast<std::uint32_t>(bytes[2]) << 16 |
                               static_cast<std::uint32_t>(bytes[3]) << 24;
    return static_cast<std::int32_t>(bits);
  } catch (...) {
    return NoMemory(default_value);
  }
}

bool Registry::LoadBool(Key root, const tessel_ustring& path,
                        const tessel_ustring& subkey,
                        const tessel_ustring& value_name, bool default_value) {
  return LoadInt(root, path, subkey, value_name, default_value ? 1 : 0) != 0;
}

bool Registry::LoadData(Key root, const tessel_ustring& path,
                        const tessel_ustring& subkey,
                        const tessel_ustring& value_name, ByteString* data) {
  try {
    ScopedKey key(OpenKeyForLoad(root, path, subkey));
    if (!key) return false;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (Noted(platform::CurrentRegistryEnv().QueryValue(
            key.get(), value_name.CStr(), &type, nullptr, &size)) !=
        platform::kRegistryOk) {
      return false;
    }
    std::vector<std::uint8_t> buffer(size);
    // The value may have changed since it was measured. Only a query that
    // succeeded says how many bytes of the buffer it wrote.
    const platform::RegistryStatus status =
        Noted(platform::CurrentRegistryEnv().QueryValue(
            key.get(), value_name.CStr(), &type, buffer.data(), &size));
    key.Close();
    if (status != platform::kRegistryOk || size > buffer.size()) return false;
    data->assign(buffer.begin(), buffer.begin() + size);
    return true;
  } catch (...) {
    return NoMemory(false);
  }
}

tessel_ustring Registry::LoadStringW(Key root, const tessel_ustring& path,
                                     const tessel_ustring& subkey,
                                     const tessel_ustring& value_name,
                                     const tessel_ustring& default_value) {
  try {
    ByteString data;
    if (!LoadData(root, path, subkey, value_name, &data)) return default_value;
    tessel_ustring::Units units;
    units.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      const auto unit =
          static_cast<Unit>(static_cast<std::uint8_t>(data[i]) |
                            static_cast<std::uint8_t>(data[i + 1]) << 8);
      if (unit == 0) break;
      units.push_back(unit);
    }
    return tessel_ustring(std::move(units));
  } catch (...) {
    return NoMemory(tessel_ustring());
  }
}

double Registry::LoadDouble(Key root, const tessel_ustring& path,
                            const tessel_ustring& subkey,
                            const tessel_ustring& value_name,
                            double default_value) {
  try {
    const tessel_ustring text =
        LoadStringW(root, path, subkey, value_name, tessel_ustring());
    double result = default_value;
    if (!text.IsEmpty()) ScanDouble(text, &result);
    return result;
  } catch (...) {
    return NoMemory(default_value);
  }
}

Registry::ByteString Registry::LoadBinary(Key root, const tessel_ustring& path,
                                          const tessel_ustring& subkey,
                                          const tessel_ustring& value_name,
                                          const ByteString& default_value) {
  try {
    ByteString result;
    if (!LoadData(root, path, subkey, value_name, &result))
      return default_value;
    return result;
  } catch (...) {
    return NoMemory(ByteString());
  }
}

// --- Saves -------------------------------------------------------------------

bool Registry::SaveValue(Key root, const tessel_ustring& path,
                         const tessel_ustring& subkey,
                         const tessel_ustring& value_name, std::uint32_t type,
                         const std::uint8_t* data, std::uint32_t size) {
  ScopedKey key(OpenKeyForSave(root, path, subkey));
  if (!key) return false;
  return Noted(platform::CurrentRegistryEnv().SetValue(
             key.get(), value_name.CStr(), type, data, size)) ==
         platform::kRegistryOk;
}

bool Registry::SaveInt(Key root, const tessel_ustring& path,
                       const tessel_ustring& subkey,
                       const tessel_ustring& value_name, int value) {
  const auto bits = static_cast<std::uint32_t>(value);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits),
                                 static_cast<std::uint8_t>(bits >> 8),
                                 static_cast<std::uint8_t>(bits >> 16),
                                 static_cast<std::uint8_t>(bits >> 24)};
  return SaveValue(root, path, subkey, value_name, kRegDword, bytes,
                   sizeof bytes);
}

bool Registry::SaveBool(Key root, const tessel_ustring& path,
                        const tessel_ustring& subkey,
                        const tessel_ustring& value_name, bool value) {
  return SaveInt(root, path, subkey, value_name, value ? 1 : 0);
}

bool Registry::SaveDouble(Key root, const tessel_ustring& path,
                          const tessel_ustring& subkey,
                          const tessel_ustring& value_name, double value) {
  try {
    tessel_ustring text;
    text.Format("%lf", value);
    return SaveString(root, path, subkey, value_name, text);
  } catch (...) {
    return NoMemory(false);
  }
}

bool Registry::SaveString(Key root, const tessel_ustring& path,
                          const tessel_ustring& subkey,
                          const tessel_ustring& value_name,
                          const tessel_ustring& value) {
  try {
    // The units up to the first NUL, then one NUL unit.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * (value.Length() + 1));
    for (Unit unit : value.GetUnits()) {
      if (unit == 0) break;
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    if (bytes.size() > UINT32_MAX) return false;  // the registry's sizes
    return SaveValue(root, path, subkey, value_name, kRegSz, bytes.data(),
                     static_cast<std::uint32_t>(bytes.size()));
  } catch (...) {
    return NoMemory(false);
  }
}

bool Registry::SaveBinary(Key root, const tessel_ustring& path,
                          const tessel_ustring& subkey,
                          const tessel_ustring& value_name,
                          const ByteString& value) {
  try {
    // The registry's sizes are 32-bit.
    if (value.size() > UINT32_MAX) return false;
    return SaveValue(root, path, subkey, value_name, kRegBinary,
                     reinterpret_cast<const std::uint8_t*>(value.data()),
                     static_cast<std::uint32_t>(value.size()));
  } catch (...) {
    return NoMemory(false);
  }
}

void Registry::Synchronize(Key root) {
  Noted(platform::CurrentRegistryEnv().FlushKey(root));
}

// --- Listing -----------------------------------------------------------------

namespace {
// The longest name, in units with its NUL, that the lists take.
constexpr std::size_t kLongestListedName = 32768;
}  // namespace

bool Registry::ListSubKeys(Key root, const tessel_ustring& path,
                           std::vector<tessel_ustring>* out) {
  out->clear();
  try {
    ScopedKey key(OpenKey(root, path, tessel_ustring()));
    if (!key) return false;
    std::vector<tessel_ustring> names;
    // Keys made elsewhere may have longer names than the registry's limit
    // (some implementations accept them): the buffer grows once for them.
    std::vector<Unit> name(platform::kRegistryMaxKeyNameUnits + 1);
    for (std::uint32_t index = 0;;) {
      auto size = static_cast<std::uint32_t>(name.size());
      const platform::RegistryStatus status =
          Noted(platform::CurrentRegistryEnv().EnumKey(key.get(), index,
                                                       name.data(), &size));
      if (status == platform::kRegistryNoMoreItems) break;
      if (status == platform::kRegistryMoreData &&
          name.size() < kLongestListedName) {
        name.resize(kLongestListedName);
        continue;
      }
      if (status != platform::kRegistryOk || size >= name.size()) return false;
      names.emplace_back(
          tessel_ustring::Units(name.begin(), name.begin() + size));
      ++index;
    }
    *out = std::move(names);
    return true;
  } catch (...) {
    return NoMemory(false);
  }
}

bool Registry::ListValues(Key root, const tessel_ustring& path,
                          std::vector<ValueEntry>* out) {
  out->clear();
  try {
    ScopedKey key(OpenKey(root, path, tessel_ustring()));
    if (!key) return false;
    std::vector<ValueEntry> values;
    std::vector<Unit> name(platform::kRegistryMaxValueNameUnits + 1);
    // Grown when a value does not fit; never empty, so that each call asks
    // for the data.
    std::vector<std::uint8_t> data(256);
    for (std::uint32_t index = 0;;) {
      ValueEntry entry;
      auto name_size = static_cast<std::uint32_t>(name.size());
      auto data_size = static_cast<std::uint32_t>(data.size());
      const platform::RegistryStatus status =
          Noted(platform::CurrentRegistryEnv().EnumValue(
              key.get(), index, name.data(), &name_size, &entry.type,
              data.data(), &data_size));
      if (status == platform::kRegistryNoMoreItems) break;
      if (status == platform::kRegistryMoreData && data_size > data.size()) {
        data.resize(data_size);  // and ask again for the same index
        continue;
      }
      if (status == platform::kRegistryMoreData &&
          name.size() < kLongestListedName) {
        name.resize(kLongestListedName);
        continue;
      }
      if (status != platform::kRegistryOk || name_size >= name.size() ||
          data_size > data.size()) {
        return false;
      }
      entry.name = tessel_ustring(
          tessel_ustring::Units(name.begin(), name.begin() + name_size));
      entry.data.assign(data.begin(), data.begin() + data_size);
      values.push_back(std::move(entry));
      ++index;
    }
    *out = std::move(values);
    return true;
  } catch (...) {
    return NoMemory(false);
  }
}

// --- Failures ----------------------------------------------------------------

std::uint32_t Registry::LastFailure() { return last_failure; }

void Registry::ClearLastFailure() { last_failure = 0; }

std::string Registry::FailureText(std::uint32_t code) {
  try {
    return DescribeFailure(code);
  } catch (...) {
    return std::string();  // out of memory
  }
}

std::string Registry::DescribeFailure(std::uint32_t code) {
  switch (code) {
    case 0:
      return "no failure";
    case kFileNotFound:
    case kPathNotFound:
      return "not found";
    case 5:
      return "access denied";
    case 6:
      return "invalid handle";
    case 8:
    case kOutOfMemory:
      return "out of memory";
    case 87:
      return "invalid parameter";
    case 112:
      return "no space left on the disk";
    case 161:
      return "bad path name";
    case 1009:
    case 1015:
      return "the registry database is damaged";
    case 1016:
      return "an I/O operation on the registry failed";
    case 1018:
      return "the key was deleted";
    default:
      return "registry error " + std::to_string(code);
  }
}

}  // namespace utils
}  // namespace tessel
