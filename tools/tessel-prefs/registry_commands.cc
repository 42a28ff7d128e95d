// The commands of tessel-prefs against the registry store.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "rapidjson/prettywriter.h"
#include "tessel/registry_store/registry.h"
#include "tools/tessel-prefs/store_commands.h"

namespace tessel {
namespace prefs_tool {
namespace {

using prefs::EShareLevel;
using prefs::IPreferences;
using utils::Registry;
using utils::tessel_ustring;
using utils::Variant;

// Categories nested deeper than this below the store's key are not listed
// (the registry of Windows nests keys 512 levels deep at most); a listing
// that meets one says so.
constexpr int kMaxCategoryDepth = 512;

// One value of a category as the registry holds it.
struct RegistryPair {
  tessel_ustring category;  // below the store's key, levels joined by '\\'
  tessel_ustring key;
  std::uint32_t type = 0;
  std::string data;
};

// Text data: UTF-16 units, little-endian, up to the first NUL unit.
tessel_ustring TextOf(const std::string& data) {
  tessel_ustring::Units units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto unit = static_cast<tessel_ustring::Unit>(
        static_cast<unsigned char>(data[i]) |
        (static_cast<unsigned char>(data[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return tessel_ustring(units);
}

std::string HexOf(const std::string& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : data) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  return hex;
}

// How a value of the registry shows: a DWORD as an int, text as a string
// (a double is kept as text), anything else as the hex of its bytes with
// kind "binary".
struct Shown {
  std::string kind;
  Variant value;
};

Shown ShowPair(const RegistryPair& pair) {
  if (pair.type == Registry::kRegDword && pair.data.size() == 4) {
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
      bits = (bits << 8) | static_cast<unsigned char>(pair.data[i]);
    }
    return {"int", Variant(static_cast<std::int32_t>(bits))};
  }
  if (pair.type == Registry::kRegSz) {
    return {"string", Variant(TextOf(pair.data))};
  }
  return {"binary", Variant(tessel_ustring(HexOf(pair.data)))};
}

// The key path `parent`\`name`.
tessel_ustring KeyPath(const tessel_ustring& parent,
                       const tessel_ustring& name) {
  return tessel_ustring(parent.GetUnits() + tessel_ustring("\\").GetUnits() +
                        name.GetUnits());
}

// Appends the values of `category` and of the categories below it; sets
// `*cut` when categories below kMaxCategoryDepth were left out.
void CollectPairs(const tessel_ustring& root, const tessel_ustring& category,
                  int depth, std::vector<RegistryPair>* pairs, bool* cut) {
  const tessel_ustring path = KeyPath(root, category);
  std::vector<Registry::ValueEntry> values;
  if (Registry::ListValues(Registry::kCurrentUser, path, &values)) {
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
      return a.name.CompareNoCase(b.name) < 0;
    });
    for (Registry::ValueEntry& v : values) {
      pairs->push_back({category, v.name, v.type, std::move(v.data)});
    }
  }
  std::vector<tessel_ustring> below;
  if (!Registry::ListSubKeys(Registry::kCurrentUser, path, &below)) return;
  if (depth >= kMaxCategoryDepth) {
    if (!below.empty()) *cut = true;
    return;
  }
  std::sort(below.begin(), below.end(), [](const auto& a, const auto& b) {
    return a.CompareNoCase(b) < 0;
  });
  for (const tessel_ustring& name : below) {
    CollectPairs(root, KeyPath(category, name), depth + 1, pairs, cut);
  }
}

class RegistryTool {
 public:
  RegistryTool(const ParsedValue& value, Output* output)
      : request_(output->request()), value_(value), output_(*output) {}

  // Reads go through IsPreferenceSet or CategoryExists first: a typed read of
  // a category whose key is missing creates that key.
  int Run() {
    Registry::ClearLastFailure();
    prefs::SetPath(tessel_ustring(request_.registry_path));
    IPreferences& store = prefs::Get();
    const tessel_ustring category(request_.category);
    const tessel_ustring key(request_.key);
    switch (request_.command) {
      case Command::kGet:
        return RegistryGet(store, category, key);
      case Command::kSet:
        return Set(store, category, key);
      case Command::kDelete:
        if (request_.has_key) {
          if (!store.IsPreferenceSet(category, key)) {
            if (Registry::LastFailure() != 0) return Unusable();
            return output_.NothingStored();
          }
          store.DeletePreference(category, key);
          if (store.IsPreferenceSet(category, key)) {
            return output_.Fail(kExitFailed, "the registry did not remove " +
                                                 output_.PairName() + Why());
          }
        } else {
          if (!store.CategoryExists(category)) {
            if (Registry::LastFailure() != 0) return Unusable();
            return output_.NoCategory();
          }
          store.DeleteCategory(category);
          if (store.CategoryExists(category)) {
            if (Registry::LastFailure() != 0) {
              return output_.Fail(kExitFailed,
                                  "the registry did not remove category " +
                                      Quoted(request_.category) + Why());
            }
            return output_.Fail(kExitFailed,
                                "the registry did not remove category " +
                                    Quoted(request_.category) +
                                    " (a category with categories below it is "
                                    "not removed)");
          }
        }
        store.Synchronize();
        return kExitOk;
      case Command::kLevel:
        return output_.PrintLevel(store.GetLevel(category, key));
      case Command::kList:
        return List();
      case Command::kDump:
        return Dump();
      default:
        return kExitUsage;  // refused by Check
    }
  }

  // A stored value keeps its kind as the registry records it (a DWORD is
  // an int, text a string: a double is kept as text) unless --type names
  // another one, and a double must come back as itself from the text that
  // the registry keeps of it.
  int Set(IPreferences& store, const tessel_ustring& category,
          const tessel_ustring& key) {
    ParsedValue value = value_;
    ValueKind stored_kind = ValueKind::kAuto;
    if (StoredKind(category, key, &stored_kind)) {
      // A bool is kept as a DWORD, as an int is.
      const bool bool_over_dword = stored_kind == ValueKind::kInt &&
                                   request_.type == ValueKind::kAuto &&
                                   value.kind == ValueKind::kBool;
      const int status =
          bool_over_dword
              ? kExitOk
              : FitStoredKind(output_, stored_kind,
                              RegistryKindName(stored_kind),
                              RegistryKindName(request_.type) !=
                                  RegistryKindName(stored_kind),
                              RegistryKindName(request_.type), &value);
      if (status != kExitOk) return status;
    } else if (Registry::LastFailure() != 0) {
      return Unusable();
    }
    if (value.kind == ValueKind::kDouble) {
      tessel_ustring kept;
      kept.Format("%lf", value.double_value);
      if (std::strtod(kept.ToUtf8().c_str(), nullptr) != value.double_value) {
        return output_.Fail(
            kExitUsage,
            "the registry keeps a double as text with six "
            "decimals: " +
                Quoted(request_.value) + " would come back as " +
                kept.ToUtf8() +
                ". Nothing was changed; --type string keeps the "
                "text as it is.");
      }
    }
    if (!WriteValue(store, category, key, value)) {
      return output_.Fail(kExitFailed, "could not write " + output_.PairName() +
                                           " to the registry" + Why());
    }
    store.Synchronize();
    return kExitOk;
  }

  // The kind of the value stored under the pair, as list shows it: kInt for
  // a DWORD, kString for text, kAuto for anything else. False when no value
  // is stored there (or the registry could not be read: see LastFailure).
  bool StoredKind(const tessel_ustring& category, const tessel_ustring& key,
                  ValueKind* kind) const {
    std::vector<Registry::ValueEntry> values;
    if (!Registry::ListValues(
            Registry::kCurrentUser,
            KeyPath(tessel_ustring(request_.registry_path), category),
            &values)) {
      return false;
    }
    for (const Registry::ValueEntry& v : values) {
      if (v.name.CompareNoCase(key) != 0) continue;
      if (v.type == Registry::kRegDword && v.data.size() == 4) {
        *kind = ValueKind::kInt;
      } else if (v.type == Registry::kRegSz) {
        *kind = ValueKind::kString;
      } else {
        *kind = ValueKind::kAuto;
      }
      return true;
    }
    return false;
  }

  // What the registry records of a value of `kind`: ints and bools are
  // DWORDs, doubles and strings text.
  static std::string RegistryKindName(ValueKind kind) {
    switch (kind) {
      case ValueKind::kInt:
      case ValueKind::kBool:
        return "int";
      case ValueKind::kDouble:
      case ValueKind::kString:
        return "string";
      case ValueKind::kAuto:
        break;
    }
    return "binary";
  }

  int RegistryGet(IPreferences& store, const tessel_ustring& category,
                  const tessel_ustring& key) {
    if (!store.IsPreferenceSet(category, key)) {
      if (Registry::LastFailure() != 0) return Unusable();
      return output_.NothingStored();
    }
    const EShareLevel level = store.GetLevel(category, key);
    ValueKind recorded = ValueKind::kAuto;
    StoredKind(category, key, &recorded);
    // The kind the registry records first (a one-character text has the 4
    // bytes of a DWORD, a DWORD's bytes may read as text), then two reads
    // with different defaults tell whether the data reads as the kind.
    switch (request_.type) {
      case ValueKind::kInt:
      case ValueKind::kBool: {
        if (recorded != ValueKind::kInt) return NotOfKind();
        const int a = store.ReadInt(category, key, 0);
        if (a != store.ReadInt(category, key, 1)) return NotOfKind();
        if (request_.type == ValueKind::kBool) {
          output_.PrintValue(level, Variant(a != 0));
        } else {
          output_.PrintValue(level, Variant(static_cast<std::int32_t>(a)));
        }
        return kExitOk;
      }
      case ValueKind::kDouble: {
        // A double is kept as its text.
        if (recorded != ValueKind::kString) return NotOfKind();
        const double a = store.ReadDouble(category, key, 0);
        if (a != store.ReadDouble(category, key, 1)) return NotOfKind();
        output_.PrintValue(level, Variant(a));
        return kExitOk;
      }
      case ValueKind::kString:
        if (recorded != ValueKind::kString) return NotOfKind();
        output_.PrintValue(level, Variant(store.ReadString(category, key, "")));
        return kExitOk;
      case ValueKind::kAuto:
        break;
    }
    if (recorded == ValueKind::kInt) {
      output_.PrintValue(
          level,
          Variant(static_cast<std::int32_t>(store.ReadInt(category, key, 0))));
      return kExitOk;
    }
    if (recorded == ValueKind::kString) {
      output_.PrintValue(level, Variant(store.ReadString(category, key, "")));
      return kExitOk;
    }
    output_.PrintBinary(level, store.ReadBinary(category, key, ""));
    return kExitOk;
  }

  int NotOfKind() {
    return output_.Fail(kExitFailed, "the value under " + output_.PairName() +
                                         " cannot be read as a " +
                                         KindNameOf(request_.type));
  }

  // ": <reason>" when a registry call of this command failed for a reason,
  // empty otherwise.
  static std::string Why() {
    const std::uint32_t code = Registry::LastFailure();
    if (code == 0) return "";
    return ": " + Registry::FailureText(code) + " (error " +
           std::to_string(code) + ")";
  }

  // A registry call failed for a reason other than a missing key or value:
  // what the command would report as missing may be there.
  int Unusable() {
    return output_.Fail(kExitFailed, "the registry cannot be read" + Why());
  }

  void NoteMissingKey() {
    output_.Note("the registry key " + QuotedPath(request_.registry_path) +
                 " does not exist; it reads as empty");
  }

  // Every pair below the store's key, or those of the request's category,
  // in order of category and key. False when the key does not exist.
  bool Pairs(std::vector<RegistryPair>* pairs) {
    const tessel_ustring root(request_.registry_path);
    bool cut = false;
    const bool found = CollectAll(root, pairs, &cut);
    if (cut) {
      output_.Note("categories nested more than " +
                   std::to_string(kMaxCategoryDepth) +
                   " levels deep are left out");
    }
    return found;
  }

  bool CollectAll(const tessel_ustring& root, std::vector<RegistryPair>* pairs,
                  bool* cut) {
    if (request_.has_category) {
      if (!Registry::KeyExists(Registry::kCurrentUser, root,
                               tessel_ustring(request_.category))) {
        return false;
      }
      CollectPairs(root, tessel_ustring(request_.category), 0, pairs, cut);
      return true;
    }
    std::vector<tessel_ustring> categories;
    if (!Registry::ListSubKeys(Registry::kCurrentUser, root, &categories)) {
      return false;
    }
    std::sort(
        categories.begin(), categories.end(),
        [](const auto& a, const auto& b) { return a.CompareNoCase(b) < 0; });
    for (const tessel_ustring& category : categories) {
      CollectPairs(root, category, 0, pairs, cut);
    }
    return true;
  }

  int List() {
    std::vector<RegistryPair> pairs;
    const bool found = Pairs(&pairs);
    if (Registry::LastFailure() != 0) return Unusable();
    if (!found) {
      if (request_.has_category) return output_.NoCategory();
      NoteMissingKey();
    }
    std::vector<ListRow> rows;
    rows.reserve(pairs.size());
    for (const RegistryPair& pair : pairs) {
      Shown shown = ShowPair(pair);
      rows.push_back({prefs::kThisComputerOnly, &pair.category, &pair.key,
                      std::move(shown.kind), std::move(shown.value)});
    }
    return output_.PrintListing(rows);
  }

  // One member per category, each an object of its values.
  int Dump() {
    std::vector<RegistryPair> pairs;
    const bool found = Pairs(&pairs);
    if (Registry::LastFailure() != 0) return Unusable();
    if (!found) NoteMissingKey();
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    for (std::size_t i = 0; i < pairs.size();) {
      const tessel_ustring& category = pairs[i].category;
      WriteJsonString(writer, category);
      writer.StartObject();
      for (; i < pairs.size() && pairs[i].category == category; ++i) {
        WriteJsonString(writer, pairs[i].key);
        WriteJsonValue(writer, ShowPair(pairs[i]).value);
      }
      writer.EndObject();
    }
    writer.EndObject();
    output_.out() << buffer.GetString() << "\n";
    return kExitOk;
  }

  const Request& request_;
  const ParsedValue& value_;
  Output& output_;
};

}  // namespace

int RunRegistryStore(const ParsedValue& value, Output* output) {
  return RegistryTool(value, output).Run();
}

}  // namespace prefs_tool
}  // namespace tessel
