// The JSON store's lookups under any sequence of changes and any names.
//
// Two stores take the same operations: the store as it runs, a subclass
// that finds categories and pairs through its hashes of folded names and
// routes through the virtual GetLevel, and a plain JsonCommon copy of it
// made before the first operation, whose hashes stay off until a load or a
// save (there is none here), so that it finds everything by walking its
// trees, and which routes and reads directly as the library's own class
// does. The input picks a few category and key names from an alphabet of
// letters in both cases, look-alikes outside ASCII, surrogates and NUL, plus
// any 16-bit unit, and then a list of operations on them (writes, deletes of
// pairs and categories, a category by the name its entry holds, string
// vectors, writes in another letter case, assignment to itself, and, for
// the first store alone, a save of its files and a load of them again, after
// which it reads from the files' text and keeps its writes beside it).
// After each operation both stores answer every lookup of the category used
// with every key, both in either letter case, alike (every category every
// 16 operations and at the end); at the end they hold the same levels, names
// in the same letter case, values alike.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tessel/json_store/json_common.h"
#include "tessel/values/variant.h"

namespace {

using tessel::prefs::CategoryValueMap;
using tessel::prefs::EShareLevel;
using tessel::prefs::JsonCommon;
using tessel::utils::tessel_ustring;
using tessel::utils::Variant;
using Unit = tessel_ustring::Unit;

namespace fs = std::filesystem;

// Where the first store saves its files.
fs::path folder;

class OpsStore : public JsonCommon {
 public:
  OpsStore() {
    SetSavePrefsFlag(false, false);
    SetFilePaths(tessel_ustring((folder / "private.json").string()),
                 tessel_ustring((folder / "shared.json").string()));
    // Routing by the compiled-in table, as after a load.
    LoadLevelData();
  }
};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Units that fold onto each other or look alike, so that names collide in
// every way the store's folding knows: ASCII letters in both cases, é/É,
// dotted and dotless i, the sharp s, surrogates, NUL.
constexpr std::uint16_t kAlphabet[] = {
    'a',    'A',    'b',    'B',    'k',  'K',  'i',  'I',  'z',   'Z',   '.',
    ' ',    '\\',   '_',    '[',    '`',  0,    0xE9, 0xC9, 0x130, 0x131, 0xDF,
    0x1E9E, 0xD800, 0xDC00, 0xFFFF, 0x7F, 0x80, '{',  '@',  '1',   '~'};
constexpr std::size_t kAlphabetSize = sizeof(kAlphabet) / sizeof(kAlphabet[0]);

tessel_ustring MakeName(Input& in) {
  // Mostly short names, which collide often; now and then one long enough
  // for the comparisons' and hashes' wide blocks and their tails.
  const std::uint8_t size = in.Byte();
  const std::size_t length = size < 224 ? size % 14 : 14 + size % 32;
  tessel_ustring::Units units;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t pick = in.Byte();
    if (pick < 224) {
      units.push_back(static_cast<Unit>(kAlphabet[pick % kAlphabetSize]));
    } else {
      // Any unit at all.
      const std::uint16_t high = in.Byte();
      units.push_back(static_cast<Unit>(high << 8 | in.Byte()));
    }
  }
  return tessel_ustring(units);
}

// The name with its ASCII letters in the other case.
tessel_ustring FlipCase(const tessel_ustring& name) {
  tessel_ustring::Units units = name.GetUnits();
  for (Unit& unit : units) {
    const auto u = static_cast<std::uint16_t>(unit);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
      unit = static_cast<Unit>(u ^ 0x20);
    }
  }
  return tessel_ustring(units);
}

bool SameValue(const Variant& a, const Variant& b) {
  if (a.GetType() != b.GetType()) return false;
  return a.GetType() == tessel::utils::kEmpty || a == b;
}

// Every lookup of every name pair, as given and with letters flipped.
void CheckLookups(JsonCommon& indexed, JsonCommon& walked,
                  const std::vector<tessel_ustring>& categories,
                  const std::vector<tessel_ustring>& keys) {
  for (const tessel_ustring& given_category : categories) {
    for (const tessel_ustring& category :
         {given_category, FlipCase(given_category)}) {
      FUZZ_CHECK(indexed.CategoryExists(category) ==
                 walked.CategoryExists(category));
      for (const tessel_ustring& given_key : keys) {
        for (const tessel_ustring& key : {given_key, FlipCase(given_key)}) {
          FUZZ_CHECK(indexed.IsPreferenceSet(category, key) ==
                     walked.IsPreferenceSet(category, key));
          FUZZ_CHECK(SameValue(indexed.ReadVariant(category, key),
                               walked.ReadVariant(category, key)));
          FUZZ_CHECK(indexed.ReadInt(category, key, -7) ==
                     walked.ReadInt(category, key, -7));
          FUZZ_CHECK(indexed.ReadDouble(category, key, -7) ==
                     walked.ReadDouble(category, key, -7));
          FUZZ_CHECK(indexed.ReadString(category, key, key)
                         .Compare(walked.ReadString(category, key, key)) == 0);
        }
      }
    }
  }
}

void CheckLevels(const JsonCommon& indexed, const JsonCommon& walked) {
  for (int level = 0; level < tessel::prefs::kShareLevelCount; ++level) {
    const CategoryValueMap a =
        indexed.CopyLevelValues(static_cast<EShareLevel>(level));
    const CategoryValueMap b =
        walked.CopyLevelValues(static_cast<EShareLevel>(level));
    FUZZ_CHECK(a.size() == b.size());
    auto b_category = b.begin();
    for (const auto& [category, keys] : a) {
      FUZZ_CHECK(category.Compare(b_category->first) == 0);
      FUZZ_CHECK(keys.size() == b_category->second.size());
      auto b_key = b_category->second.begin();
      for (const auto& [key, value] : keys) {
        FUZZ_CHECK(key.Compare(b_key->first) == 0);
        FUZZ_CHECK(SameValue(value, b_key->second));
        ++b_key;
      }
      ++b_category;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory-backed folder when there is one: every save flushes to disk.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/tessel-ops-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
  folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Input in(data, size);
  std::vector<tessel_ustring> categories;
  std::vector<tessel_ustring> keys;
  const int category_count = 1 + in.Byte() % 6;
  const int key_count = 1 + in.Byte() % 6;
  for (int i = 0; i < category_count; ++i) categories.push_back(MakeName(in));
  for (int i = 0; i < key_count; ++i) keys.push_back(MakeName(in));

  std::error_code ignored;
  fs::remove(folder / "private.json", ignored);
  fs::remove(folder / "shared.json", ignored);
  OpsStore indexed;
  JsonCommon walked(indexed);  // a copy: its hashes are off
  int operations = 0;
  while (!in.empty() && operations++ < 200) {
    const std::uint8_t op = in.Byte();
    const tessel_ustring& category = categories[in.Byte() % category_count];
    const tessel_ustring& key = keys[in.Byte() % key_count];
    const std::uint8_t value = in.Byte();
    for (JsonCommon* store : {static_cast<JsonCommon*>(&indexed), &walked}) {
      switch (op % 12) {
        case 0:
          store->WriteInt(category, key, value);
          break;
        case 1:
          store->WriteString(category, key, key);
          break;
        case 2:
          store->WriteDouble(category, key, value / 4.0);
          break;
        case 3:
          store->WriteInt(FlipCase(category), FlipCase(key), -value);
          break;
        case 4:
          store->DeletePreference(category, key);
          break;
        case 5:
          store->DeleteCategory(value % 2 == 0 ? category : FlipCase(category));
          break;
        case 6:
          store->WriteStringVector(
              category, JsonCommon::StringVector(value % 4, FlipCase(key)));
          break;
        case 7:
          store->DeletePreference(FlipCase(category), key);
          break;
        case 8:
          if (value % 8 == 0) store->RemoveAllPreferencesExcept(category, key);
          break;
        case 9: {
          // A category named by the store's own entry, which the deletion
          // frees.
          const CategoryValueMap& held =
              store->GetLevelValues(static_cast<EShareLevel>(value % 7));
          if (!held.empty()) store->DeleteCategory(held.begin()->first);
          break;
        }
        case 10: {
          JsonCommon& self = *store;
          *store = self;
          break;
        }
        case 11:
          if (store == &indexed && value % 2 == 0) {
            store->SavePreferences();
            FUZZ_CHECK(store->GetSharedFileStatus().save ==
                       tessel::prefs::FileSaveResult::kSaved);
            FUZZ_CHECK(store->GetPrivateFileStatus().save ==
                       tessel::prefs::FileSaveResult::kSaved);
            store->LoadPreferences();
            FUZZ_CHECK(store->GetSharedFileStatus().load ==
                       tessel::prefs::FileLoadResult::kLoaded);
            FUZZ_CHECK(store->GetPrivateFileStatus().load ==
                       tessel::prefs::FileLoadResult::kLoaded);
          }
          break;
      }
    }
    // The names just used after every operation, all of them now and then.
    if (operations % 16 == 0) {
      CheckLookups(indexed, walked, categories, keys);
    } else {
      CheckLookups(indexed, walked, {category}, keys);
    }
  }
  CheckLookups(indexed, walked, categories, keys);
  CheckLevels(indexed, walked);
  return 0;
}
