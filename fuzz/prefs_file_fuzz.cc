// Properties of the JSON store's preference files under any file content.
//
// The input is split at the line "@@private@@" into the bytes of the shared
// file and those of the private file (no separator: no private file). A store
// loads them (its save flag off), saves, and a fresh store loads what it
// saved and saves again. Then:
//
// - each file loads with the result that its bytes call for (missing, not
//   UTF-8, not JSON, not an object, loaded), judged here by a parse of its
//   bytes, and the dirty flag and timestamp follow;
// - the levels loaded are those that a document parsed from the bytes gives
//   (ModelValue, CheckLevelsMatchModel), doubles within rounding;
// - both saves succeed, leave the store clean, and write files that the
//   parse accepts;
// - a file that existed but could not be loaded is kept, byte for byte, as
//   "<file name>.bad" before the first save replaces it;
// - the second pair of files is byte for byte the first, but for the value
//   of the shared file's "timestamp", and so is the pair that a store saves
//   straight from the levels as the load keeps them in the files' text (the
//   first store's levels are walked, which gives their maps, before it
//   saves);
// - the form a load keeps a level in, in the file's own text, holds exactly
//   what the maps that the merging save reads hold: the same names in the
//   same letter case, kinds and values (CheckFlatMatchesMaps), and finds
//   each pair and category under its name in any letter case of ASCII;
// - every preference of the seven levels reads back in the fresh store with
//   the same name (letter case included), kind and value (doubles bit for
//   bit), but for the changes that the files document: a 64-bit integer that
//   fits 32 bits comes back as a 32-bit one, a non-finite double as empty.
#include <rapidjson/document.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "fuzz/fuzz_check.h"
#include "tessel/foundation/utf8.h"
#include "tessel/json_store/flat_level.h"
#include "tessel/json_store/json_common.h"
#include "tessel/json_store/json_convert.h"
#include "tessel/json_store/no_case_hash.h"
#include "tessel/values/variant.h"

namespace {

namespace fs = std::filesystem;
using tessel::prefs::CategoryValueMap;
using tessel::prefs::EShareLevel;
using tessel::prefs::FileLoadResult;
using tessel::prefs::FileSaveResult;
using tessel::prefs::JsonCommon;
using tessel::prefs::KeyValueMap;
using tessel::utils::tessel_ustring;
using tessel::utils::Variant;

// The fresh store loads its files without LoadPreferences' first step, which
// rebuilds the level map from the compiled-in table: that map depends on no
// file, and rebuilding it would take most of each run.
class FreshStore : public JsonCommon {
 public:
  void LoadFiles() {
    LoadSharedPreferences();
    LoadPrivatePreferences();
  }
};

constexpr char kSeparator[] = "\n@@private@@\n";
constexpr int kLevels = 7;

fs::path folder;
fs::path shared_file;
fs::path private_file;
fs::path twin_shared_file;
fs::path twin_private_file;

bool ReadAll(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
  return true;
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  FUZZ_CHECK(out.good());
}

tessel_ustring PathText(const fs::path& path) {
  return tessel_ustring(path.string());
}

fs::path BadFile(const fs::path& path) {
  return fs::path(path.string() + ".bad");
}

// Parses `bytes` as JSON text, the way the store reads its files: the text
// ends at its first NUL byte, and a byte-order mark is not skipped (the
// length-taking Parse of RapidJSON would skip one). Numbers are read in
// RapidJSON's normal precision, a few units in the last place from the
// nearest double at most (MatchesModel allows for that): its full-precision
// conversion shifts by a count of leading zeros of zero on some long
// significands, which is undefined behaviour.
bool ParseText(const std::string& bytes, rapidjson::Document* document) {
  document->Parse<rapidjson::kParseIterativeFlag>(bytes.c_str());
  return !document->HasParseError();
}

// A text of a parsed JSON string: its bytes decoded as UTF-8.
tessel_ustring ModelText(const rapidjson::Value& string) {
  tessel_ustring text;
  text.AssignUtf8(string.GetString(), string.GetStringLength());
  return text;
}

bool IsUtf8(const std::string& bytes) {
  return tessel::utils::Utf8ToUtf16Length(bytes.data(), bytes.size()) >= 0;
}

// What loading a file of these bytes must give. `present` is false for a
// file that does not exist. For a root object, the level members named are
// checked to be objects.
FileLoadResult ExpectedLoad(bool present, const std::string& bytes,
                            const char* const* members, int member_count) {
  if (!present || bytes.empty()) return FileLoadResult::kMissing;
  if (!IsUtf8(bytes)) return FileLoadResult::kNotUtf8;
  rapidjson::Document document;
  if (!ParseText(bytes, &document)) return FileLoadResult::kNotJson;
  if (!document.IsObject()) return FileLoadResult::kNotObject;
  for (int i = 0; i < member_count; ++i) {
    const auto found = document.FindMember(members[i]);
    if (found != document.MemberEnd() && !found->value.IsObject()) {
      return FileLoadResult::kNotObject;
    }
  }
  return FileLoadResult::kLoaded;
}

bool Unloadable(FileLoadResult result) {
  return result == FileLoadResult::kNotUtf8 ||
         result == FileLoadResult::kNotJson ||
         result == FileLoadResult::kNotObject;
}

// Kind and value equality in which two empty values are equal and doubles
// are compared by their bits. `after_files` allows the documented changes of
// a save and load.
bool SameValue(const Variant& before, const Variant& after, bool after_files) {
  auto kind = before.GetType();
  if (after_files && kind == tessel::utils::kInt64 &&
      before.ToInt64() >= INT32_MIN && before.ToInt64() <= UINT32_MAX) {
    kind = tessel::utils::kInt32;
  }
  // A number beyond the double range reads as an infinity, which the files
  // write as null.
  if (after_files && kind == tessel::utils::kDouble &&
      !std::isfinite(before.ToDouble())) {
    kind = tessel::utils::kEmpty;
  }
  if (kind != after.GetType()) return false;
  switch (kind) {
    case tessel::utils::kEmpty:
      return true;
    case tessel::utils::kBool:
      return before.ToBool() == after.ToBool();
    case tessel::utils::kInt32:
      if (before.GetType() == tessel::utils::kInt64) {
        return static_cast<std::uint32_t>(before.ToInt64()) ==
               static_cast<std::uint32_t>(after.ToInt32());
      }
      return before.ToInt32() == after.ToInt32();
    case tessel::utils::kInt64:
      return before.ToInt64() == after.ToInt64();
    case tessel::utils::kDouble: {
      const double a = before.ToDouble();
      const double b = after.ToDouble();
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case tessel::utils::kString:
      return before.GetString().GetUnits() == after.GetString().GetUnits();
    case tessel::utils::kVector: {
      const auto& a = before.GetVector();
      const auto& b = after.GetVector();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameValue(a[i], b[i], after_files)) return false;
      }
      return true;
    }
    case tessel::utils::kDictionary: {
      const auto& a = before.GetDictionary();
      const auto& b = after.GetDictionary();
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first.GetUnits() != j->first.GetUnits()) return false;
        if (!SameValue(i->second, j->second, after_files)) return false;
      }
      return true;
    }
    default:
      // No other kind comes from a file.
      return false;
  }
}

void CheckSameLevels(const JsonCommon& before, const JsonCommon& after) {
  for (int level = 0; level < kLevels; ++level) {
    const CategoryValueMap& a =
        before.GetLevelValues(static_cast<EShareLevel>(level));
    // A copy: the levels of `after` stay as its load keeps them, so that its
    // save writes from them.
    const CategoryValueMap b =
        after.CopyLevelValues(static_cast<EShareLevel>(level));
    FUZZ_CHECK(a.size() == b.size());
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      FUZZ_CHECK(i->first.GetUnits() == j->first.GetUnits());
      const KeyValueMap& keys_a = i->second;
      const KeyValueMap& keys_b = j->second;
      FUZZ_CHECK(keys_a.size() == keys_b.size());
      for (auto k = keys_a.begin(), m = keys_b.begin(); k != keys_a.end();
           ++k, ++m) {
        FUZZ_CHECK(k->first.GetUnits() == m->first.GetUnits());
        FUZZ_CHECK(SameValue(k->second, m->second, true));
      }
    }
  }
}

// The value that a JSON value of a file must load as, built from a parsed
// document as an independent account of the file format: integers of 32
// bits (unsigned or negative) are kInt32 with the same bits, larger ones
// kInt64, other numbers kDouble; objects keep the first of repeated names;
// containers nested 64 deep and more are empty.
Variant ModelValue(const rapidjson::Value& value, int depth) {
  if (value.IsUint())
    return Variant(static_cast<std::uint32_t>(value.GetUint()));
  if (value.IsInt()) return Variant(static_cast<std::int32_t>(value.GetInt()));
  if (value.IsUint64())
    return Variant(static_cast<std::uint64_t>(value.GetUint64()));
  if (value.IsInt64())
    return Variant(static_cast<std::int64_t>(value.GetInt64()));
  if (value.IsDouble()) return Variant(value.GetDouble());
  if (value.IsBool()) return Variant(value.GetBool());
  if (value.IsString()) return Variant(ModelText(value));
  if (value.IsNull() || depth >= 64) return Variant();
  if (value.IsArray()) {
    tessel::utils::VariantVector vector;
    for (const auto& element : value.GetArray()) {
      vector.push_back(ModelValue(element, depth + 1));
    }
    return Variant(vector);
  }
  tessel::utils::VariantMap map;
  for (const auto& member : value.GetObject()) {
    map.emplace(ModelText(member.name), ModelValue(member.value, depth + 1));
  }
  return Variant(map);
}

// Whether a loaded value is the model's. The model's parse may differ from
// the nearest double in the last bits, so doubles need only be close.
bool MatchesModel(const Variant& model, const Variant& loaded) {
  if (model.GetType() != loaded.GetType()) return false;
  switch (model.GetType()) {
    case tessel::utils::kDouble: {
      const double a = model.ToDouble();
      const double b = loaded.ToDouble();
      if (!std::isfinite(a) || !std::isfinite(b)) return true;
      return std::fabs(a - b) <=
                 1e-14 * std::fmax(std::fabs(a), std::fabs(b)) ||
             std::fmax(std::fabs(a), std::fabs(b)) < 1e-300;
    }
    case tessel::utils::kVector: {
      const auto& a = model.GetVector();
      const auto& b = loaded.GetVector();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!MatchesModel(a[i], b[i])) return false;
      }
      return true;
    }
    case tessel::utils::kDictionary: {
      const auto& a = model.GetDictionary();
      const auto& b = loaded.GetDictionary();
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first.GetUnits() != j->first.GetUnits()) return false;
        if (!MatchesModel(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return SameValue(model, loaded, false);
  }
}

// Checks the levels of `store` named by `members` (levels `first_level`
// on) against the model of the file's bytes: each level member that is an
// object gives one category per member that is an object, a category or key
// equal to an earlier one ignoring letter case replacing it under the
// earlier letter case; other levels are empty.
void CheckLevelsMatchModel(const JsonCommon& store, const std::string& bytes,
                           FileLoadResult load, const char* const* members,
                           int member_count, int first_level) {
  rapidjson::Document document;
  const bool content =
      load == FileLoadResult::kLoaded || load == FileLoadResult::kNotObject;
  // The model's parse refuses numbers beyond the double range, which load.
  if (content && !ParseText(bytes, &document)) {
    return;
  }
  const bool parsed = content && document.IsObject();
  for (int i = 0; i < member_count; ++i) {
    CategoryValueMap model;
    if (parsed) {
      const auto level = document.FindMember(members[i]);
      if (level != document.MemberEnd() && level->value.IsObject()) {
        for (const auto& category : level->value.GetObject()) {
          if (!category.value.IsObject()) continue;
          KeyValueMap keys;
          for (const auto& key : category.value.GetObject()) {
            keys.emplace(ModelText(key.name), Variant()).first->second =
                ModelValue(key.value, 0);
          }
          model.emplace(ModelText(category.name), KeyValueMap()).first->second =
              std::move(keys);
        }
      }
    }
    const CategoryValueMap& loaded =
        store.GetLevelValues(static_cast<EShareLevel>(first_level + i));
    FUZZ_CHECK(model.size() == loaded.size());
    for (auto a = model.cbegin(), b = loaded.cbegin(); a != model.end();
         ++a, ++b) {
      FUZZ_CHECK(a->first.GetUnits() == b->first.GetUnits());
      FUZZ_CHECK(a->second.size() == b->second.size());
      for (auto k = a->second.cbegin(), m = b->second.cbegin();
           k != a->second.end(); ++k, ++m) {
        FUZZ_CHECK(k->first.GetUnits() == m->first.GetUnits());
        FUZZ_CHECK(MatchesModel(k->second, m->second));
      }
    }
  }
}

// `name` with the letter case of its ASCII letters swapped.
tessel_ustring SwapAsciiCase(const tessel_ustring& name) {
  tessel_ustring::Units units = name.GetUnits();
  for (auto& unit : units) {
    if (unit >= 'a' && unit <= 'z') {
      unit = static_cast<tessel_ustring::Unit>(unit - 0x20);
    } else if (unit >= 'A' && unit <= 'Z') {
      unit = static_cast<tessel_ustring::Unit>(unit + 0x20);
    }
  }
  return tessel_ustring(std::move(units));
}

// Reads the file at `path` twice, into maps and into flat levels, and checks
// that the two hold the same and that each flat level finds what it holds.
void CheckFlatMatchesMaps(const fs::path& path, const char* const* members,
                          int member_count) {
  using tessel::prefs::FileContent;
  using tessel::prefs::FlatLevel;
  FileContent maps;
  FileContent flat;
  flat.flat = true;
  for (FileContent* content : {&maps, &flat}) {
    for (int i = 0; i < member_count; ++i) {
      content->names[i] = members[i];
      content->name_lengths[i] = std::strlen(members[i]);
    }
    content->member_count = member_count;
  }
  tessel::platform::FileIdentity identity;
  tessel::platform::FileError error;
  tessel::prefs::JsonFileReader map_reader;
  tessel::prefs::JsonFileReader flat_reader;
  const FileLoadResult map_load =
      map_reader.Read(PathText(path), &identity, &error, maps);
  const FileLoadResult flat_load =
      flat_reader.Read(PathText(path), &identity, &error, flat);
  FUZZ_CHECK(map_load == flat_load);
  if (map_load != FileLoadResult::kLoaded) return;
  for (int i = 0; i < member_count; ++i) {
    FUZZ_CHECK(maps.is_object[i] == flat.is_object[i]);
    if (!maps.is_object[i]) continue;
    const FlatLevel* level = flat.flat_levels[i].get();
    FUZZ_CHECK(level != nullptr);
    const CategoryValueMap& expected = maps.levels[i];
    const CategoryValueMap made = level->ToMap();
    FUZZ_CHECK(made.size() == expected.size());
    FUZZ_CHECK(level->Empty() == expected.empty());
    FUZZ_CHECK(level->CategoryCount() == expected.size());
    std::size_t pairs = 0;
    for (auto a = expected.cbegin(), b = made.cbegin(); a != expected.end();
         ++a, ++b) {
      FUZZ_CHECK(a->first.GetUnits() == b->first.GetUnits());
      FUZZ_CHECK(a->second.size() == b->second.size());
      const std::uint32_t category = level->FindCategory(a->first);
      FUZZ_CHECK(category != FlatLevel::kNone);
      FUZZ_CHECK(level->FindCategory(SwapAsciiCase(a->first)) == category);
      FUZZ_CHECK(level->CategoryNameOf(category).GetUnits() ==
                 a->first.GetUnits());
      for (auto k = a->second.cbegin(), m = b->second.cbegin();
           k != a->second.end(); ++k, ++m) {
        ++pairs;
        FUZZ_CHECK(k->first.GetUnits() == m->first.GetUnits());
        FUZZ_CHECK(SameValue(k->second, m->second, false));
        const std::uint32_t entry = level->Find(
            a->first, k->first,
            tessel::prefs::NoCasePairHash(a->first, k->first));
        FUZZ_CHECK(entry != FlatLevel::kNone);
        FUZZ_CHECK(level->KeyOf(entry).GetUnits() == k->first.GetUnits());
        FUZZ_CHECK(level->TypeOf(entry) == k->second.GetType());
        FUZZ_CHECK(SameValue(level->ValueOf(entry), k->second, false));
        const tessel_ustring other_category = SwapAsciiCase(a->first);
        const tessel_ustring other_key = SwapAsciiCase(k->first);
        FUZZ_CHECK(level->Find(other_category, other_key,
                               tessel::prefs::NoCasePairHash(
                                   other_category, other_key)) == entry);
        // A longer key is another pair, unless the map holds it too.
        tessel_ustring longer = k->first;
        longer.Append(tessel_ustring("~"));
        if (a->second.find(longer) == a->second.end()) {
          FUZZ_CHECK(level->Find(a->first, longer,
                                 tessel::prefs::NoCasePairHash(
                                     a->first, longer)) == FlatLevel::kNone);
        }
      }
    }
    FUZZ_CHECK(level->PairCount() == pairs);
  }
}

// The shared file's text with the digits of its "timestamp" removed; the
// member is the last one, so its number ends the text but for "\n}".
std::string WithoutTimestamp(const std::string& text) {
  static const std::string kMember = "\n    \"timestamp\": ";
  const std::size_t at = text.rfind(kMember);
  FUZZ_CHECK(at != std::string::npos);
  const std::size_t digits = at + kMember.size();
  FUZZ_CHECK(text.size() >= digits + 3);
  FUZZ_CHECK(text.compare(text.size() - 2, 2, "\n}") == 0);
  for (std::size_t i = digits; i + 2 < text.size(); ++i) {
    FUZZ_CHECK(text[i] >= '0' && text[i] <= '9');
  }
  return text.substr(0, digits);
}

void CheckSaved(const JsonCommon& store) {
  FUZZ_CHECK(store.GetSharedFileStatus().save == FileSaveResult::kSaved);
  FUZZ_CHECK(store.GetPrivateFileStatus().save == FileSaveResult::kSaved);
  FUZZ_CHECK(!store.IsDirty());
}

void RemoveFiles() {
  std::error_code ignored;
  for (const fs::path& path : {shared_file, private_file}) {
    fs::remove(path, ignored);
    fs::remove(BadFile(path), ignored);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory-backed folder when there is one: every save flushes to disk.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/tessel-prefs-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
  folder = pattern;
  shared_file = folder / "shared.json";
  private_file = folder / "private.json";
  twin_shared_file = folder / "twin-shared.json";
  twin_private_file = folder / "twin-private.json";
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(kSeparator);
  const std::string shared_bytes = input.substr(0, split);
  const bool private_present = split != std::string::npos;
  const std::string private_bytes =
      private_present ? input.substr(split + std::strlen(kSeparator)) : "";

  RemoveFiles();
  WriteAll(shared_file, shared_bytes);
  if (private_present) WriteAll(private_file, private_bytes);

  JsonCommon first;
  first.SetSavePrefsFlag(false, false);
  first.SetFilePaths(PathText(private_file), PathText(shared_file));
  first.LoadPreferences();
  // A twin loads the same files and saves them elsewhere without a walk.
  {
    std::error_code ignored;
    fs::remove(twin_private_file, ignored);
    fs::remove(twin_shared_file, ignored);
    JsonCommon twin;
    twin.SetSavePrefsFlag(false, false);
    twin.SetFilePaths(PathText(private_file), PathText(shared_file));
    twin.LoadPreferences();
    twin.SetFilePaths(PathText(twin_private_file), PathText(twin_shared_file));
    twin.SavePreferences();
    CheckSaved(twin);
  }

  static const char* const kSharedMembers[] = {"Shared for All Computers",
                                               "Windows Only",
                                               "Mac Only",
                                               "Web Only",
                                               "iOS Only",
                                               "Android Only"};
  static const char* const kPrivateMembers[] = {"This Computer Only"};
  CheckFlatMatchesMaps(shared_file, kSharedMembers, 6);
  if (private_present) CheckFlatMatchesMaps(private_file, kPrivateMembers, 1);
  const FileLoadResult shared_load =
      ExpectedLoad(true, shared_bytes, kSharedMembers, 6);
  const FileLoadResult private_load =
      ExpectedLoad(private_present, private_bytes, kPrivateMembers, 1);
  FUZZ_CHECK(first.GetSharedFileStatus().load == shared_load);
  FUZZ_CHECK(first.GetPrivateFileStatus().load == private_load);
  FUZZ_CHECK(first.IsDirty() == (shared_load == FileLoadResult::kMissing ||
                                 shared_load == FileLoadResult::kNotUtf8));
  std::uint64_t timestamp = 0;
  {
    rapidjson::Document document;
    if (IsUtf8(shared_bytes) && ParseText(shared_bytes, &document) &&
        document.IsObject()) {
      const auto found = document.FindMember("timestamp");
      if (found != document.MemberEnd() && found->value.IsUint64()) {
        timestamp = found->value.GetUint64();
      }
    }
  }
  FUZZ_CHECK(first.ReadTimestamp() == timestamp);
  CheckLevelsMatchModel(first, shared_bytes, shared_load, kSharedMembers, 6,
                        tessel::prefs::kSharedForAllComputers);
  CheckLevelsMatchModel(first, private_bytes, private_load, kPrivateMembers, 1,
                        tessel::prefs::kThisComputerOnly);

  first.SavePreferences();
  CheckSaved(first);
  struct Original {
    const fs::path& path;
    const std::string& bytes;
    FileLoadResult load;
  };
  for (const Original& original :
       {Original{shared_file, shared_bytes, shared_load},
        Original{private_file, private_bytes, private_load}}) {
    std::string kept;
    const bool has_bad = ReadAll(BadFile(original.path), &kept);
    FUZZ_CHECK(has_bad == Unloadable(original.load));
    if (has_bad) FUZZ_CHECK(kept == original.bytes);
  }

  std::string shared_saved;
  std::string private_saved;
  FUZZ_CHECK(ReadAll(shared_file, &shared_saved));
  FUZZ_CHECK(ReadAll(private_file, &private_saved));
  FUZZ_CHECK(ExpectedLoad(true, shared_saved, kSharedMembers, 6) ==
             FileLoadResult::kLoaded);
  FUZZ_CHECK(ExpectedLoad(true, private_saved, kPrivateMembers, 1) ==
             FileLoadResult::kLoaded);
  std::string twin_shared;
  std::string twin_private;
  FUZZ_CHECK(ReadAll(twin_shared_file, &twin_shared));
  FUZZ_CHECK(ReadAll(twin_private_file, &twin_private));
  FUZZ_CHECK(twin_private == private_saved);
  FUZZ_CHECK(WithoutTimestamp(twin_shared) == WithoutTimestamp(shared_saved));

  FreshStore second;
  second.SetSavePrefsFlag(false, false);
  second.SetFilePaths(PathText(private_file), PathText(shared_file));
  second.LoadFiles();
  FUZZ_CHECK(second.GetSharedFileStatus().load == FileLoadResult::kLoaded);
  FUZZ_CHECK(second.GetPrivateFileStatus().load == FileLoadResult::kLoaded);
  FUZZ_CHECK(!second.IsDirty());
  CheckSameLevels(first, second);

  second.SavePreferences();
  CheckSaved(second);
  std::string shared_again;
  std::string private_again;
  FUZZ_CHECK(ReadAll(shared_file, &shared_again));
  FUZZ_CHECK(ReadAll(private_file, &private_again));
  FUZZ_CHECK(private_again == private_saved);
  FUZZ_CHECK(WithoutTimestamp(shared_again) == WithoutTimestamp(shared_saved));
  return 0;
}
