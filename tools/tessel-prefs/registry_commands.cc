// The commands of tessel-prefs against the registry store.
#include <cstdint>
#include <ostream>

#include "tools/tessel-prefs/store_commands.h"

namespace tessel {
namespace prefs_tool {
namespace {

using prefs::EShareLevel;
using prefs::IPreferences;
using utils::tessel_ustring;
using utils::Variant;

class RegistryTool {
 public:
  RegistryTool(const ParsedValue& value, Output* output)
      : request_(output->request()), value_(value), output_(*output) {}

  // Reads go through IsPreferenceSet or CategoryExists first: a typed read of
  // a category whose key is missing creates that key.
  int Run() {
    prefs::SetPath(tessel_ustring(request_.registry_path));
    IPreferences& store = prefs::Get();
    const tessel_ustring category(request_.category);
    const tessel_ustring key(request_.key);
    switch (request_.command) {
      case Command::kGet:
        return RegistryGet(store, category, key);
      case Command::kSet:
        if (!WriteValue(store, category, key, value_)) {
          return output_.Fail(
              kExitFailed,
              "could not write " + output_.PairName() + " to the registry");
        }
        store.Synchronize();
        return kExitOk;
      case Command::kDelete:
        if (request_.has_key) {
          if (!store.IsPreferenceSet(category, key))
            return output_.NothingStored();
          store.DeletePreference(category, key);
          if (store.IsPreferenceSet(category, key)) {
            return output_.Fail(kExitFailed, "the registry did not remove " +
                                                 output_.PairName());
          }
        } else {
          if (!store.CategoryExists(category)) return output_.NoCategory();
          store.DeleteCategory(category);
          if (store.CategoryExists(category)) {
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
      default:
        return kExitUsage;  // refused by Check
    }
  }

  int RegistryGet(IPreferences& store, const tessel_ustring& category,
                  const tessel_ustring& key) {
    if (!store.IsPreferenceSet(category, key)) return output_.NothingStored();
    const EShareLevel level = store.GetLevel(category, key);
    // The registry keeps no kind with a value that the interface shows: two
    // reads with different defaults tell whether the data is of the kind.
    switch (request_.type) {
      case ValueKind::kInt:
      case ValueKind::kBool: {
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
        const double a = store.ReadDouble(category, key, 0);
        if (a != store.ReadDouble(category, key, 1)) return NotOfKind();
        output_.PrintValue(level, Variant(a));
        return kExitOk;
      }
      case ValueKind::kString:
        output_.PrintValue(level, Variant(store.ReadString(category, key, "")));
        return kExitOk;
      case ValueKind::kAuto:
        break;
    }
    // Without --type: 4 bytes are a number (the registry keeps ints and
    // bools so), data ending in a NUL unit is text, anything else bytes.
    const std::string bytes = store.ReadBinary(category, key, "");
    if (bytes.size() == 4) {
      output_.PrintValue(
          level,
          Variant(static_cast<std::int32_t>(store.ReadInt(category, key, 0))));
    } else if (bytes.size() >= 2 && bytes.size() % 2 == 0 &&
               bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0) {
      output_.PrintValue(level, Variant(store.ReadString(category, key, "")));
    } else {
      output_.PrintBinary(level, bytes);
    }
    return kExitOk;
  }

  int NotOfKind() {
    return output_.Fail(kExitFailed, "the value under " + output_.PairName() +
                                         " cannot be read as a " +
                                         KindNameOf(request_.type));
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
