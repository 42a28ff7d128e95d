// The registry stand-in against a small model of the registry's rules.
//
// The input is a sequence of operations: open and create keys by paths of a
// few short names (letter-case variants, Latin-1 letters, backslashes
// doubled, trailing or leading), set values of types 1, 3 and 4 with small
// data, query them with buffers smaller than, equal to and larger than the
// data, delete values and keys, and close handles. Each runs on the stand-in
// through the platform registry interface, in a hive below a temporary
// XDG_CONFIG_HOME, and on the model written here:
//
// - names are compared without regard to letter case (ASCII, Latin-1 and a
//   few pairs beyond, with units that have an upper case of another's)
//   and a name is stored once, under its first letter case;
// - a path is one name per level, empty levels skipped, a leading backslash
//   refused; keys are created level by level;
// - a key with sub-keys is not deleted; deleting a key deletes its values,
//   and handles open on it then fail;
// - a value keeps its type and bytes; a query whose buffer is too small fails,
//   writes nothing into it and reports the size needed;
// - a handle created without write access neither writes nor creates.
//
// Both must agree on every call: success or failure, and on success the type,
// size and bytes. At the end every key and value of the model must be found
// by a fresh open, and every key is deleted again, deepest first.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tessel/platform/registry_api.h"

namespace {

namespace fs = std::filesystem;
using tessel::platform::RegistryKey;
using tessel::platform::RegistryStatus;
using tessel::platform::RegistryUnit;
using Text = std::basic_string<RegistryUnit>;

constexpr std::size_t kSlots = 6;
constexpr std::int64_t kRoot = 0;

// The model's letter-case folding for the units that the names below use:
// each unit of a one-to-one case pair folds to its upper case; titlecase
// U+01C5 and final sigma U+03C2, whose upper case lowers to another unit,
// stand for themselves.
RegistryUnit Fold(RegistryUnit u) {
  if (u >= 'a' && u <= 'z') return static_cast<RegistryUnit>(u - 0x20);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) {
    return static_cast<RegistryUnit>(u - 0x20);
  }
  if (u == 0xFF) return 0x178;
  if (u == 0x1C6) return 0x1C4;
  if (u == 0x3C3) return 0x3A3;
  if (u == 0xFF41) return 0xFF21;
  return u;
}

Text Folded(const Text& name) {
  Text folded = name;
  for (RegistryUnit& u : folded) u = Fold(u);
  return folded;
}

struct Value {
  std::uint32_t type;
  std::string data;
};

struct Key {
  std::int64_t parent;
  Text name;  // as first created
  bool alive;
  std::map<Text, Value> values;  // by folded name
};

// The model: keys by id, key 0 the hive's root.
class Model {
 public:
  Model() { keys_.push_back(Key{-1, Text(), true, {}}); }

  bool Alive(std::int64_t id) const { return keys_[Index(id)].alive; }

  // The id of the live child `name` of `parent`, or -1.
  std::int64_t Child(std::int64_t parent, const Text& name) const {
    const Text folded = Folded(name);
    for (std::size_t i = 1; i < keys_.size(); ++i) {
      if (keys_[i].alive && keys_[i].parent == parent &&
          Folded(keys_[i].name) == folded) {
        return static_cast<std::int64_t>(i);
      }
    }
    return -1;
  }

  bool HasChildren(std::int64_t id) const {
    for (const Key& key : keys_) {
      if (key.alive && key.parent == id) return true;
    }
    return false;
  }

  // Walks `levels` down from `from`; the id reached, or -1.
  std::int64_t Walk(std::int64_t from, const std::vector<Text>& levels) const {
    if (!Alive(from)) return -1;
    std::int64_t id = from;
    for (const Text& level : levels) {
      id = Child(id, level);
      if (id < 0) return -1;
    }
    return id;
  }

  std::int64_t Create(std::int64_t from, const std::vector<Text>& levels) {
    if (!Alive(from)) return -1;
    std::int64_t id = from;
    for (const Text& level : levels) {
      std::int64_t child = Child(id, level);
      if (child < 0) {
        keys_.push_back(Key{id, level, true, {}});
        child = static_cast<std::int64_t>(keys_.size() - 1);
      }
      id = child;
    }
    return id;
  }

  Key& at(std::int64_t id) { return keys_[Index(id)]; }
  std::size_t size() const { return keys_.size(); }

  // The path of key `id` from the root, one name per level.
  Text PathOf(std::int64_t id) const {
    Text path;
    for (; id != kRoot; id = keys_[Index(id)].parent) {
      path = keys_[Index(id)].name + (path.empty() ? Text() : u"\\" + path);
    }
    return path;
  }

  std::size_t Depth(std::int64_t id) const {
    std::size_t depth = 0;
    for (; id != kRoot; id = keys_[Index(id)].parent) ++depth;
    return depth;
  }

 private:
  static std::size_t Index(std::int64_t id) {
    return static_cast<std::size_t>(id);
  }
  std::vector<Key> keys_;
};

// A path as the model reads it: false for a leading backslash.
bool SplitPath(const Text& path, std::vector<Text>* levels) {
  levels->clear();
  if (!path.empty() && path[0] == '\\') return false;
  Text level;
  for (const RegistryUnit u : path) {
    if (u == '\\') {
      if (!level.empty()) levels->push_back(level);
      level.clear();
    } else {
      level += u;
    }
  }
  if (!level.empty()) levels->push_back(level);
  return true;
}

const Text kNames[] = {u"a",      u"A",      u"b",      u"B",      u"ab",
                       u"aB",     u"AB",     u"k1",     u"\u00e9", u"\u00c9",
                       u"\u00f7", u"\u00d7", u"\u00ff", u"\u0178", u"x y",
                       u"\u01c6", u"\u01c4", u"\u01c5", u"\u03c2", u"\u03a3",
                       u"\u03c3", u"\uff41", u"\uff21"};

Text ConsumeName(FuzzedDataProvider& in) { return in.PickValueInArray(kNames); }

Text ConsumePath(FuzzedDataProvider& in) {
  const int levels = in.ConsumeIntegralInRange(0, 3);
  const unsigned shape = in.ConsumeIntegral<std::uint8_t>();
  Text path;
  if (shape & 1) path += '\\';  // leading: refused
  for (int i = 0; i < levels; ++i) {
    if (i > 0) path += (shape & 2) ? u"\\\\" : u"\\";
    path += ConsumeName(in);
  }
  if (shape & 4) path += '\\';
  return path;
}

struct Handle {
  RegistryKey key = nullptr;
  std::int64_t id = -1;
  bool writable = false;
};

bool Ok(RegistryStatus status) {
  return status == tessel::platform::kRegistryOk;
}

class Session {
 public:
  explicit Session(const Text& run_name) {
    std::vector<Text> levels;
    SplitPath(run_name, &levels);
    const std::int64_t id = model_.Create(kRoot, levels);
    RegistryKey key = nullptr;
    FUZZ_CHECK(Ok(tessel::platform::RegistryCreateKey(
        tessel::platform::RegistryCurrentUser(), run_name.c_str(),
        tessel::platform::kRegistryRead | tessel::platform::kRegistryWrite,
        &key)));
    FUZZ_CHECK(key != nullptr);
    slots_[0] = Handle{key, id, true};
  }

  ~Session() {
    for (Handle& handle : slots_) Close(handle);
  }

  void Step(FuzzedDataProvider& in) {
    Handle& handle =
        slots_[in.ConsumeIntegralInRange<std::size_t>(0, kSlots - 1)];
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0:
        OpenOrCreate(in, handle, false);
        break;
      case 1:
        OpenOrCreate(in, handle, true);
        break;
      case 2:
        SetValue(in, handle);
        break;
      case 3:
        QueryValue(in, handle);
        break;
      case 4:
        DeleteValue(in, handle);
        break;
      case 5:
        DeleteKey(in, handle);
        break;
      case 6:
        if (handle.key == nullptr) {
          FUZZ_CHECK(!Ok(tessel::platform::RegistryCloseKey(nullptr)));
        }
        Close(handle);
        break;
    }
  }

  // Every live key of the model opens by its path from the root and holds
  // exactly the model's values; then all are deleted, deepest first.
  void CheckAndClear() {
    for (Handle& handle : slots_) Close(handle);
    std::vector<std::int64_t> live;
    for (std::size_t i = 1; i < model_.size(); ++i) {
      const auto id = static_cast<std::int64_t>(i);
      if (model_.Alive(id)) live.push_back(id);
    }
    for (const std::int64_t id : live) {
      RegistryKey key = nullptr;
      FUZZ_CHECK(Ok(tessel::platform::RegistryOpenKey(
          tessel::platform::RegistryCurrentUser(), model_.PathOf(id).c_str(),
          &key)));
      for (const auto& entry : model_.at(id).values) {
        std::uint32_t type = 0;
        std::uint32_t size = 64;
        std::uint8_t data[64];
        FUZZ_CHECK(Ok(tessel::platform::RegistryQueryValue(
            key, entry.first.c_str(), &type, data, &size)));
        FUZZ_CHECK(type == entry.second.type);
        FUZZ_CHECK(std::string(reinterpret_cast<char*>(data), size) ==
                   entry.second.data);
      }
      FUZZ_CHECK(Ok(tessel::platform::RegistryCloseKey(key)));
    }
    std::vector<std::int64_t> order = live;
    std::sort(order.begin(), order.end(),
              [this](std::int64_t a, std::int64_t b) {
                return model_.Depth(a) > model_.Depth(b);
              });
    for (const std::int64_t id : order) {
      FUZZ_CHECK(Ok(tessel::platform::RegistryDeleteKey(
          tessel::platform::RegistryCurrentUser(), model_.PathOf(id).c_str())));
      model_.at(id).alive = false;
    }
  }

 private:
  void Close(Handle& handle) {
    if (handle.key != nullptr) {
      FUZZ_CHECK(Ok(tessel::platform::RegistryCloseKey(handle.key)));
    }
    handle = Handle();
  }

  // The handle that a new key goes into: the first free slot, else the last.
  Handle& FreeSlot() {
    for (Handle& handle : slots_) {
      if (handle.key == nullptr) return handle;
    }
    Close(slots_[kSlots - 1]);
    return slots_[kSlots - 1];
  }

  void OpenOrCreate(FuzzedDataProvider& in, Handle& parent, bool create) {
    const Text path = ConsumePath(in);
    const bool write = in.ConsumeBool();
    std::vector<Text> levels;
    std::int64_t expected = -1;
    if (parent.key != nullptr && SplitPath(path, &levels)) {
      if (!create || !parent.writable) {
        expected = model_.Walk(parent.id, levels);
      } else {
        expected = model_.Create(parent.id, levels);
      }
    }
    RegistryKey key = nullptr;
    const std::uint32_t access =
        tessel::platform::kRegistryRead |
        (write ? tessel::platform::kRegistryWrite : 0u);
    const RegistryStatus status =
        create
            ? tessel::platform::RegistryCreateKey(parent.key, path.c_str(),
                                                  access, &key)
            : tessel::platform::RegistryOpenKey(parent.key, path.c_str(), &key);
    FUZZ_CHECK(Ok(status) == (expected >= 0));
    FUZZ_CHECK((key != nullptr) == Ok(status));
    if (key == nullptr) return;
    // Parent may be the slot reused; take what is needed first.
    Handle& slot = FreeSlot();
    slot = Handle{key, expected, create ? write : true};
  }

  void SetValue(FuzzedDataProvider& in, Handle& handle) {
    const bool null_name = in.ConsumeBool();
    const Text name = null_name ? Text() : ConsumeName(in);
    static const std::uint32_t kTypes[] = {1, 3, 4};
    const std::uint32_t type = in.PickValueInArray(kTypes);
    const std::string data =
        in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    const bool expected =
        handle.key != nullptr && handle.writable && model_.Alive(handle.id);
    const RegistryStatus status = tessel::platform::RegistrySetValue(
        handle.key, null_name ? nullptr : name.c_str(), type,
        data.empty() ? nullptr
                     : reinterpret_cast<const std::uint8_t*>(data.data()),
        static_cast<std::uint32_t>(data.size()));
    FUZZ_CHECK(Ok(status) == expected);
    if (!expected) return;
    auto& values = model_.at(handle.id).values;
    values[Folded(name)] = Value{type, data};
  }

  const Value* Find(const Handle& handle, const Text& name) {
    if (handle.key == nullptr || !model_.Alive(handle.id)) return nullptr;
    auto& values = model_.at(handle.id).values;
    const auto found = values.find(Folded(name));
    return found == values.end() ? nullptr : &found->second;
  }

  void QueryValue(FuzzedDataProvider& in, Handle& handle) {
    const bool null_name = in.ConsumeBool();
    const Text name = null_name ? Text() : ConsumeName(in);
    const RegistryUnit* name_arg = null_name ? nullptr : name.c_str();
    const Value* value = Find(handle, name);
    const bool want_type = in.ConsumeBool();
    std::uint32_t type = 0xDEADBEEF;
    std::uint32_t* type_arg = want_type ? &type : nullptr;
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {  // existence or type only
        const RegistryStatus status = tessel::platform::RegistryQueryValue(
            handle.key, name_arg, type_arg, nullptr, nullptr);
        FUZZ_CHECK(Ok(status) == (value != nullptr));
        if (value != nullptr && want_type) FUZZ_CHECK(type == value->type);
        return;
      }
      case 1: {  // size only
        std::uint32_t size = in.ConsumeIntegral<std::uint8_t>();
        const RegistryStatus status = tessel::platform::RegistryQueryValue(
            handle.key, name_arg, type_arg, nullptr, &size);
        FUZZ_CHECK(Ok(status) == (value != nullptr));
        if (value == nullptr) return;
        FUZZ_CHECK(size == value->data.size());
        if (want_type) FUZZ_CHECK(type == value->type);
        return;
      }
      case 2: {  // a data buffer without a size is refused
        std::uint8_t byte = 0;
        FUZZ_CHECK(!Ok(tessel::platform::RegistryQueryValue(
            handle.key, name_arg, type_arg, &byte, nullptr)));
        return;
      }
      default:
        break;
    }
    // A buffer of exactly `capacity` bytes on the heap, filled with a mark.
    const std::size_t length = value != nullptr ? value->data.size() : 0;
    const int delta = in.ConsumeIntegralInRange(-3, 3);
    const std::size_t capacity =
        delta < 0 && static_cast<std::size_t>(-delta) > length
            ? 0
            : length + static_cast<std::size_t>(delta);
    std::uint8_t* data = new std::uint8_t[capacity];
    std::memset(data, 0xA5, capacity);
    std::uint32_t size = static_cast<std::uint32_t>(capacity);
    const RegistryStatus status = tessel::platform::RegistryQueryValue(
        handle.key, name_arg, type_arg, data, &size);
    const bool fits = value != nullptr && capacity >= length;
    FUZZ_CHECK(Ok(status) == fits);
    if (value != nullptr) {
      FUZZ_CHECK(size == length);  // the length, whether it fitted or not
      if (fits) {
        FUZZ_CHECK(std::memcmp(data, value->data.data(), length) == 0);
        if (want_type) FUZZ_CHECK(type == value->type);
      }
      // Nothing beyond the value's bytes, and nothing at all when it failed.
      for (std::size_t i = fits ? length : 0; i < capacity; ++i) {
        FUZZ_CHECK(data[i] == 0xA5);
      }
    }
    delete[] data;
  }

  void DeleteValue(FuzzedDataProvider& in, Handle& handle) {
    const bool null_name = in.ConsumeBool();
    const Text name = null_name ? Text() : ConsumeName(in);
    const bool expected = handle.writable && Find(handle, name) != nullptr;
    FUZZ_CHECK(Ok(tessel::platform::RegistryDeleteValue(
                   handle.key, null_name ? nullptr : name.c_str())) ==
               expected);
    if (expected) model_.at(handle.id).values.erase(Folded(name));
  }

  void DeleteKey(FuzzedDataProvider& in, Handle& parent) {
    const Text path = ConsumePath(in);
    std::vector<Text> levels;
    std::int64_t target = -1;
    if (parent.key != nullptr && SplitPath(path, &levels)) {
      target = model_.Walk(parent.id, levels);
    }
    // A key with sub-keys stays, and so does the root.
    const bool expected = target > kRoot && !model_.HasChildren(target);
    FUZZ_CHECK(Ok(tessel::platform::RegistryDeleteKey(
                   parent.key, path.c_str())) == expected);
    if (!expected) return;
    model_.at(target).alive = false;
    model_.at(target).values.clear();
  }

  Model model_;
  Handle slots_[kSlots];
};

fs::path folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/tessel-registry-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
  folder = pattern;
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // Each input works below a key of its own, so that no run sees another's
  // keys.
  static unsigned runs = 0;
  const std::string run = "run" + std::to_string(runs++);
  FuzzedDataProvider in(data, size);
  Session session(Text(run.begin(), run.end()));
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    session.Step(in);
  }
  session.CheckAndClear();
  return 0;
}
