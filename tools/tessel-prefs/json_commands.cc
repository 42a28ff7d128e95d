// The commands of tessel-prefs against the JSON store.
#include <array>
#include <cstdint>
#include <ostream>

#include "rapidjson/prettywriter.h"
#include "tools/tessel-prefs/request_check.h"
#include "tools/tessel-prefs/store_commands.h"

namespace tessel {
namespace prefs_tool {
namespace {

using prefs::EShareLevel;
using prefs::FileLoadResult;
using prefs::FileSaveResult;
using prefs::FileStatus;
using prefs::IPreferences;
using prefs::JsonCommon;
using utils::tessel_ustring;
using utils::Variant;

// A file that the library leaves alone at every save: one it could not read,
// or one above the size limit.
bool NeverReplaced(const FileStatus& status) {
  // These two are set apart from content that was read but is malformed. For malformed content
  // --force can help, since the file is then kept under another name; for these it cannot.
  return status.load == FileLoadResult::kUnreadable ||
         status.load == FileLoadResult::kTooLarge;
}

// The kind that set writes for a stored value, or kAuto for a kind that it
// cannot write.
ValueKind StoredKind(const Variant& value) {
  switch (value.GetType()) {
    case utils::kInt32:
      return ValueKind::kInt;
    case utils::kDouble:
      return ValueKind::kDouble;
    case utils::kBool:
      return ValueKind::kBool;
    case utils::kString:
      return ValueKind::kString;
    // A vector ends up here, for instance. kAuto then equals no kind that --type can name, which
    // Get and FitStoredKind rely on.
    default:
      return ValueKind::kAuto;
  }
}

// Runs one request against the JSON files. Output carries the request and does the reporting; the
// value was parsed before and is only referred to, so both arguments must outlive the object.
class JsonTool {
 public:
  JsonTool(const ParsedValue& value, Output* output)
      : request_(output->request()), value_(value), output_(*output) {}

  int Run() {
    // Loading a missing shared file marks the store dirty, and a dirty store
    // saves itself when it is destroyed. Nothing saves except an explicit
    // save below.
    prefs::SetSavePrefsFlag(false, false);
    if (request_.has_private) {
      prefs::SetPaths(tessel_ustring(request_.private_file),
                      tessel_ustring(request_.shared_file));
    } else {
      // `level` without files: only the routing table is needed.
      prefs::Get().LoadPreferences();
    }
    json_ = dynamic_cast<JsonCommon*>(&prefs::Get());
    if (json_ == nullptr) {
      return output_.Fail(kExitFailed, "the JSON store is missing");
    }
    int status = kExitOk;
    // Load results matter only when files were named. A refusal by CheckLoads skips the command
    // altogether and gives the usage status, and both ways still pass through Destroy.
    if (!request_.has_private || CheckLoads())
      status = RunCommand();
    else
      status = kExitUsage;
    // Ends the life of the store, so json_ must not be used after this line.
    prefs::Destroy();
    return status;
  }

 private:
  // Reports each file that did not load, or does not exist for a command
  // that reads. False when a writing command must not go on (no --force).
  bool CheckLoads() {
    const struct {
      const std::string& file;
      const FileStatus& status;
    } files[] = {{request_.private_file, json_->GetPrivateFileStatus()},
                 {request_.shared_file, json_->GetSharedFileStatus()}};
    const bool writes = !IsReadOnly(request_.command);
    // A problem sets this to false without leaving the loop, so that one run reports on both
    // files.
    bool go_on = true;
    for (const auto& f : files) {
      const std::string problem = LoadProblem(f.status);
      // Built from LinkTarget, as in Save, so that the warning before a save and the note after it
      // name the same path.
      const std::string bad = QuotedPath(LinkTarget(f.file) + ".bad");
      if (problem.empty()) {
        // A missing file is worth a note when reading, since a mistyped path would otherwise look
        // like an empty store. A writing command stays silent, and so does level, whose answer
        // comes from the routing table.
        if (!writes && f.status.load == FileLoadResult::kMissing &&
            request_.command != Command::kLevel) {
          output_.Note(QuotedPath(f.file) +
                       " does not exist; it reads as empty");
        }
      } else if (NeverReplaced(f.status)) {
        // The library never writes over a file it could not read (or would
        // not read, being too large): --force cannot help, and a save would
        // fail for this file while it replaced the other one.
        if (!writes) {
          output_.Warn(QuotedPath(f.file) + " could not be loaded: " + problem +
                       ". It is left as it is; no save replaces it.");
        } else {
          output_.Fail(kExitUsage,
                       QuotedPath(f.file) + " could not be loaded: " + problem +
                           ". Nothing was changed. A file that cannot be "
                           "read, or is too large, is never replaced, with "
                           "--force or without: mend it and try again.");
          go_on = false;
        }
      } else if (!writes) {
        // A reading command carries on after a warning, with or without --force, because it saves
        // nothing.
        output_.Warn(QuotedPath(f.file) + " could not be loaded: " + problem +
                     ". It is left as it is; the next save keeps it as " + bad +
                     ".");
      } else if (request_.force) {
        // The one case where a write goes on although a file failed to load: the content was read
        // but is malformed, and the user gave --force.
        output_.Warn(QuotedPath(f.file) + " could not be loaded: " + problem +
                     ". Its content is not used (--force); saving keeps it "
                     "as " +
                     bad + ".");
      } else {
        output_.Fail(kExitUsage,
                     QuotedPath(f.file) + " could not be loaded: " + problem +
                         ". Nothing was changed. Mend the file, or give "
                         "--force to write over it (it is then kept as " +
                         bad + ").");
        go_on = false;
      }
    }
    return go_on;
  }

  int RunCommand() {
    const tessel_ustring category(request_.category);
    const tessel_ustring key(request_.key);
    switch (request_.command) {
      case Command::kGet:
        // Without a key, get means the string vector held by the category as a whole.
        return request_.has_key ? Get(category, key) : GetVector(category);
      case Command::kSet:
        return Set(category, key);
      case Command::kDelete:
        if (request_.has_key) {
          // An absent pair or category returns before Save, so a failed delete leaves both files
          // unwritten.
          if (!json_->IsPreferenceSet(category, key)) {
            return output_.NothingStored();
          }
          json_->DeletePreference(category, key);
        } else {
          if (!json_->CategoryExists(category)) return output_.NoCategory();
          json_->DeleteCategory(category);
        }
        return Save();
      case Command::kList:
        return List(category);
      case Command::kLevel:
        return output_.PrintLevel(json_->GetLevel(category, key));
      case Command::kVectorGet:
        return VectorGet(category);
      case Command::kVectorSet: {
        IPreferences::StringVector values;
        for (const std::string& v : request_.values) values.emplace_back(v);
        json_->WriteStringVector(category, values);
        return Save();
      }
      case Command::kDump:
        return Dump();
      case Command::kWatch:
        // Watch gets the store itself and runs inside this call, so the store stays alive until it
        // returns.
        return RunWatch(json_, &output_);
    }
    return kExitUsage;
  }

  // A stored pair keeps its kind unless --type names another one.
  int Set(const tessel_ustring& category, const tessel_ustring& key) {
    // A copy, because value_ is const and FitStoredKind may parse the argument again under the
    // stored kind. For a pair that does not exist yet, the copy is written as it is.
    ParsedValue value = value_;
    if (json_->IsPreferenceSet(category, key)) {
      const Variant stored = json_->ReadVariant(category, key);
      const ValueKind stored_kind = StoredKind(stored);
      // The comparison is also true when no --type was given, but FitStoredKind looks at it only
      // when one was.
      const int status = FitStoredKind(output_, stored_kind, KindName(stored),
                                       stored_kind != request_.type,
                                       KindNameOf(request_.type), &value);
      // Leaving here precedes both the write and the save, which is what makes the message
      // "Nothing was changed" true.
      if (status != kExitOk) return status;
    }
    // The answer is not used; Save decides the status of the command.
    WriteValue(*json_, category, key, value);
    return Save();
  }

  // Saves both files and reports each one that was not written.
  int Save() {
    json_->SavePreferences();
    bool saved = true;
    std::vector<std::string> written;
    // Read after SavePreferences, since save, kept_as_bad and reason describe the save that has
    // just run.
    const struct {
      const std::string& file;
      const FileStatus& status;
    } files[] = {{request_.shared_file, json_->GetSharedFileStatus()},
                 {request_.private_file, json_->GetPrivateFileStatus()}};
    for (const auto& f : files) {
      if (f.status.kept_as_bad) {
        output_.Note("the file that could not be loaded was kept as " +
                     QuotedPath(LinkTarget(f.file) + ".bad"));
      }
      // The reason is optional and is added in parentheses when present. It goes through Printable
      // because it is outside text that ends up on a terminal.
      if (f.status.save != FileSaveResult::kSaved) {
        output_.Note("could not save " + QuotedPath(f.file) +
                     (f.status.reason.empty()
                          ? std::string()
                          : " (" + Printable(f.status.reason) + ")"));
        saved = false;
      } else {
        written.push_back(f.file);
      }
    }
    // A save can succeed for one file and fail for the other. Naming the written one shows that
    // the pair may no longer match; after a full success nothing is said.
    if (!saved) {
      for (const std::string& file : written) {
        output_.Note(QuotedPath(file) + " was saved");
      }
    }
    return saved ? kExitOk : kExitFailed;
  }

  int Get(const tessel_ustring& category, const tessel_ustring& key) {
    if (!json_->IsPreferenceSet(category, key)) return output_.NothingStored();
    const Variant value = json_->ReadVariant(category, key);
    // Compares kinds and never converts. A stored vector has the kind kAuto here, so it fails
    // under every explicit --type.
    if (request_.type != ValueKind::kAuto &&
        StoredKind(value) != request_.type) {
      return output_.Fail(kExitFailed, "the value under " + output_.PairName() +
                                           " is of kind " + KindName(value) +
                                           ", not " +
                                           KindNameOf(request_.type));
    }
    output_.PrintValue(json_->GetLevel(category, key), value);
    return kExitOk;
  }

  // get CATEGORY: the string vector that the category holds.
  int GetVector(const tessel_ustring& category) {
    IPreferences::StringVector values;
    // The vector is tried first, and only a failure asks whether the category exists. That
    // separates a wrong name from a category of ordinary pairs, for which the message asks for a
    // KEY.
    if (!json_->ReadStringVector(category, values)) {
      if (!json_->CategoryExists(category)) return output_.NoCategory();
      return output_.Fail(kExitFailed, "category " + Quoted(request_.category) +
                                           " holds no string vector; name "
                                           "a KEY");
    }
    utils::VariantVector items(values.begin(), values.end());
    // Every explicit --type is refused, as each names a single value and the category holds a
    // vector.
    if (request_.type != ValueKind::kAuto) {
      return output_.Fail(kExitFailed, "category " + Quoted(request_.category) +
                                           " holds a string vector, not a " +
                                           KindNameOf(request_.type) +
                                           "; name a KEY");
    }
    // A vector has no level of its own, so the level of its "count" key stands for it;
    // AsStringVector shows the keys it is made of.
    output_.PrintValue(json_->GetLevel(category, tessel_ustring("count")),
                       Variant(items));
    return kExitOk;
  }

  int List(const tessel_ustring& only) {
    if (request_.has_category && !json_->CategoryExists(only)) {
      return output_.NoCategory();
    }
    // Copies of the levels, which the rows point into: the store's own maps
    // may change under another thread while they are walked.
    std::array<prefs::CategoryValueMap, prefs::kShareLevelCount> levels;
    std::vector<ListRow> rows;
    for (int i = 0; i < prefs::kShareLevelCount; ++i) {
      const auto level = static_cast<EShareLevel>(i);
      levels[i] = json_->CopyLevelValues(level);
      for (const auto& category : levels[i]) {
        // The store's own comparison, so that the filter matches exactly
        // the names that the store holds as one.
        if (request_.has_category &&
            prefs::NoCaseLess::Compare(category.first, only) != 0) {
          continue;
        }
        // Fresh for each category, because AsStringVector can leave some elements behind when it
        // answers false.
        utils::VariantVector items;
        // A category that is exactly a string vector becomes one row with a null key. With --raw
        // it falls through and its count and elements are listed as separate pairs.
        if (!request_.raw && AsStringVector(category.second, &items)) {
          Variant vector(items);
          // The kind is taken before the vector is moved into the row; afterwards the variable can
          // no longer be asked.
          std::string kind = KindName(vector);
          rows.push_back({level, &category.first, nullptr, std::move(kind),
                          std::move(vector)});
          continue;
        }
        for (const auto& entry : category.second) {
          rows.push_back({level, &category.first, &entry.first,
                          KindName(entry.second), entry.second});
        }
      }
    }
    return output_.PrintListing(rows);
  }

  int VectorGet(const tessel_ustring& category) {
    IPreferences::StringVector values;
    if (!json_->ReadStringVector(category, values)) {
      return output_.Fail(kExitFailed,
                          "no string vector is stored in category " +
                              Quoted(request_.category));
    }
    // The JSON form has a category and its values without kind or level, on one line. An empty
    // vector gives an empty array, and no lines at all as text.
    if (request_.json) {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      writer.StartObject();
      writer.Key("category");
      WriteJsonString(writer, category);
      writer.Key("values");
      writer.StartArray();
      for (const tessel_ustring& v : values) WriteJsonString(writer, v);
      writer.EndArray();
      writer.EndObject();
      output_.out() << buffer.GetString() << "\n";
    } else {
      for (const tessel_ustring& v : values) {
        // Text lines pass through Printable because stored strings may contain control characters;
        // in the JSON branch the writer escapes those.
        output_.out() << Printable(OutputUtf8(v)) << "\n";
      }
    }
    return kExitOk;
  }

  int Dump() {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    for (int i = 0; i < prefs::kShareLevelCount; ++i) {
      const auto level = static_cast<EShareLevel>(i);
      // A string written where an object expects a name serves as the member name, so Key() is not
      // needed here or for the categories and keys below.
      WriteJsonString(writer, prefs::kShareLevelNames[i]);
      writer.StartObject();
      // The copy is made once for the loop and lives until the loop ends, so changes to the store
      // do not disturb the walk.
      for (const auto& category : json_->CopyLevelValues(level)) {
        WriteJsonString(writer, category.first);
        utils::VariantVector items;
        if (!request_.raw && AsStringVector(category.second, &items)) {
          // A vector is written as one value directly under the category name, in place of an
          // object of keys. --raw turns this off and shows the pairs as stored.
          WriteJsonValue(writer, Variant(items));
          continue;
        }
        writer.StartObject();
        for (const auto& entry : category.second) {
          WriteJsonString(writer, entry.first);
          WriteJsonValue(writer, entry.second);
        }
        writer.EndObject();
      }
      writer.EndObject();
    }
    writer.Key("timestamp");
    writer.Uint64(json_->ReadTimestamp());
    writer.EndObject();
    output_.out() << buffer.GetString() << "\n";
    return kExitOk;
  }

  const Request& request_;
  const ParsedValue& value_;
  Output& output_;
  // Null until Run has found the store; the command methods all expect it to be set.
  JsonCommon* json_ = nullptr;
};

}  // namespace

std::string LoadProblem(const FileStatus& status) {
  // An empty result means that nothing is wrong, and CheckLoads branches on that. The other texts
  // are sentence parts meant to follow "could not be loaded: ", hence no capital and no full stop.
  switch (status.load) {
    case FileLoadResult::kNotLoaded:
    case FileLoadResult::kLoaded:
    case FileLoadResult::kMissing:
      return "";
    case FileLoadResult::kUnreadable:
      return status.reason.empty()
                 ? "it cannot be read"
                 : "it cannot be read (" + Printable(status.reason) + ")";
    case FileLoadResult::kTooLarge:
      return "it is too large to be a preference file";
    case FileLoadResult::kNotUtf8:
      return "it is not valid UTF-8";
    case FileLoadResult::kNotJson:
      // The offset and the parser's message come from the status; the message is passed through
      // Printable before it is shown.
      return "it is not JSON (at byte " + std::to_string(status.parse_offset) +
             ": " + Printable(status.parse_error) + ")";
    case FileLoadResult::kNotObject:
      return "it holds something other than a JSON object where the "
             "document or a share level belongs";
    // A result without a case of its own still counts as a problem, so a writing command stops
    // instead of going on with a file in an uncertain state.
    default:
      return "it could not be loaded";
  }
}

int FitStoredKind(Output& output, ValueKind stored_kind,
                  const std::string& stored_name, bool kind_changes,
                  const std::string& new_name, ParsedValue* value) {
  // Decides which kind a set on an existing pair writes, and changes *value only where the stored
  // kind is kept. A status other than kExitOk means that the caller must not write.
  const Request& request = output.request();
  const std::string holds =
      output.PairName() + " holds a value of kind " + stored_name;
  // With --type the user has chosen, and *value was already parsed that way. A change of kind is
  // allowed but noted, since programs that read the pair may expect the old one.
  if (request.type != ValueKind::kAuto) {
    if (kind_changes) {
      output.Note("the kind of " + output.PairName() + " changes from " +
                  stored_name + " to " + new_name);
    }
    return kExitOk;
  }
  // kAuto as the stored kind means one that set cannot write, so there is nothing to parse the
  // argument as, and replacing it takes an explicit --type.
  if (stored_kind == ValueKind::kAuto) {
    return output.Fail(kExitUsage, holds +
                                       ", which set does not write; give "
                                       "--type to replace it");
  }
  std::string error;
  // Parses the original argument again, now under the stored kind. With a string stored and the
  // argument 7, the pair stays a string holding "7" and does not turn into an int.
  if (!ParseValue(request.value, stored_kind, value, &error)) {
    return output.Fail(kExitUsage, holds + ": " + error +
                                       ". Nothing was changed; --type "
                                       "changes the kind.");
  }
  return kExitOk;
}

bool WriteValue(IPreferences& store, const tessel_ustring& category,
                const tessel_ustring& key, const ParsedValue& value) {
  switch (value.kind) {
    case ValueKind::kInt:
      return store.WriteInt(category, key, value.int_value);
    case ValueKind::kDouble:
      return store.WriteDouble(category, key, value.double_value);
    case ValueKind::kBool:
      return store.WriteBool(category, key, value.bool_value);
    case ValueKind::kString:
    // A kind left open is written as text, together with real strings.
    case ValueKind::kAuto:
      return store.WriteString(category, key, tessel_ustring(value.text));
  }
  return false;
}

// Recognizes the layout of a string vector: an int "count" and string keys "value0", "value1" and
// so on, with nothing else beside them. If the answer is false, items may be untouched or partly
// filled, so callers must not use it.
bool AsStringVector(const prefs::KeyValueMap& keys,
                    utils::VariantVector* items) {
  const auto count = keys.find(tessel_ustring("count"));
  if (count == keys.end() || count->second.GetType() != utils::kInt32) {
    return false;
  }
  const std::int32_t n = count->second.ToInt32();
  // A count of 2 needs exactly 3 keys: count, value0 and value1. Together with the lookups below,
  // this rules out extra keys, which would be lost from view if the category were shown as a
  // vector. A count of 0 with no other key is a valid empty vector. The cast comes before the
  // addition, so the largest int does not overflow where size_t is wider.
  if (n < 0 || static_cast<std::size_t>(n) + 1 != keys.size()) return false;
  items->clear();
  for (std::int32_t i = 0; i < n; ++i) {
    tessel_ustring name;
    name.Format("value%d", static_cast<int>(i));
    const auto element = keys.find(name);
    // A gap in the numbering or an element of another kind makes the whole category an ordinary
    // one.
    if (element == keys.end() || element->second.GetType() != utils::kString) {
      return false;
    }
    items->push_back(element->second);
  }
  return true;
}

int RunJsonStore(const ParsedValue& value, Output* output) {
  // The temporary tool lives until Run returns, which is as long as its references to value and
  // output are needed.
  return JsonTool(value, output).Run();
}

}  // namespace prefs_tool
}  // namespace tessel
