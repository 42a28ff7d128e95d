/*
 * Runs one parsed command line against one of two preference stores, a pair of JSON files or a
 * registry path, and turns the outcome into an exit status. Arguments become a Request, a check
 * turns the request's value into value_, and has_registry then picks the store. Results go to out_
 * and diagnostics to err_, so output can be piped while problems stay visible. The store itself is
 * a process-wide object reached through prefs::Get(), so the save flag and the paths have to be
 * set before the first Get(). The printing helpers are shared, which gives both stores the same
 * output format.
 */
#include "tools/tessel-prefs/commands.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "rapidjson/prettywriter.h"
#include "tools/tessel-prefs/command_line.h"
#include "tools/tessel-prefs/request_check.h"
#include "tools/tessel-prefs/value_format.h"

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

// Prefix of the messages written to err_.
constexpr const char kProgram[] = "tessel-prefs";

// Text columns are padded by code points, which is what a terminal shows
// for most text.
std::size_t DisplayWidth(const std::string& utf8) {
  // A UTF-8 continuation byte has the form 10xxxxxx, so masking with 0xC0 gives 0x80 and it is not
  // counted. The two bytes C3 A9 of an accented e give a width of 1: C3 masks to C0 and counts, A9
  // masks to 80 and does not.
  std::size_t width = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string LevelLabel(EShareLevel level) {
  // The level is used as an array index, so a value outside 0 to kShareLevelCount - 1 must be
  // stopped here. It yields an empty label, while the number itself is still printed by the
  // callers.
  if (level < 0 || level >= prefs::kShareLevelCount) return "";
  return OutputUtf8(prefs::kShareLevelNames[level]);
}

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Carries out one request. The object keeps references to the request and both streams, so they
// must outlive it, and it is meant for one Run, since the JSON path destroys the store at its end.
class Tool {
 public:
  Tool(const Request& request, std::ostream& out, std::ostream& err)
      : request_(request), out_(out), err_(err) {}

  int Run() {
    std::string problem;
    // The check comes before either store is touched and also fills value_, which Write relies on
    // later. A refused request ends here with the usage status.
    if (!CheckRequest(request_, &value_, &problem)) {
      return Fail(kExitUsage, problem);
    }
    const int status = request_.has_registry ? RunRegistry() : RunJson();
    out_.flush();
    return status;
  }

 private:
  // Hands the status back unchanged, so that a caller can report and leave in one statement.
  int Fail(int status, const std::string& message) {
    err_ << kProgram << ": " << message << "\n";
    return status;
  }

  // --- JSON store -----------------------------------------------------------

  int RunJson() {
    // Loading a missing shared file marks the store dirty, and a dirty store
    // saves itself when it is destroyed. Nothing saves except an explicit
    // save below.
    prefs::SetSavePrefsFlag(false, false);
    // has_private stands for both files here: the shared path is passed along with the private
    // one, and without it neither load is reported below.
    if (request_.has_private) {
      prefs::SetPaths(tessel_ustring(request_.private_file),
                      tessel_ustring(request_.shared_file));
    } else {
      // `level` without files: only the routing table is needed.
      prefs::Get().LoadPreferences();
    }
    // File statuses, level maps and ReadVariant are reached through JsonCommon in this class, not
    // through IPreferences. If the process-wide store is of another type, the cast gives null and
    // the command fails instead of calling through a bad pointer.
    json_ = dynamic_cast<JsonCommon*>(&prefs::Get());
    if (json_ == nullptr) return Fail(kExitFailed, "the JSON store is missing");
    if (request_.has_private) {
      // A failed load is only warned about; the command still runs, on what the store holds.
      ReportLoad(request_.private_file, json_->GetPrivateFileStatus());
      ReportLoad(request_.shared_file, json_->GetSharedFileStatus());
    }
    const int status = RunJsonCommand();
    // The command must have finished printing and reading file statuses by now, because json_
    // points at the store that goes away here.
    prefs::Destroy();
    return status;
  }

  int RunJsonCommand() {
    const tessel_ustring category(request_.category);
    const tessel_ustring key(request_.key);
    switch (request_.command) {
      case Command::kGet:
        return JsonGet(category, key);
      case Command::kSet:
        // The result of Write is not looked at, because the JSON store accepts every write.
        // Whether the change reached the disk is decided by SaveJson.
        Write(*json_, category, key);
        return SaveJson();
      case Command::kDelete:
        if (request_.has_key) {
          // Asking first makes the removal of an absent pair an error, and returns before a save
          // could rewrite the files for nothing. The category branch below follows the same rule.
          if (!json_->IsPreferenceSet(category, key)) return NothingStored();
          json_->DeletePreference(category, key);
        } else {
          if (!json_->CategoryExists(category)) return NoCategory();
          json_->DeleteCategory(category);
        }
        return SaveJson();
      case Command::kList:
        return JsonList(category);
      case Command::kLevel:
        return PrintLevel(json_->GetLevel(category, key));
      case Command::kVectorGet:
        return VectorGet(category);
      case Command::kVectorSet: {
        IPreferences::StringVector values;
        for (const std::string& v : request_.values) values.emplace_back(v);
        json_->WriteStringVector(category, values);
        return SaveJson();
      }
      case Command::kDump:
        return JsonDump();
    }
    // A command without a case above ends here, with no store operation done and nothing saved.
    return kExitUsage;
  }

  // Turns a load result into the second half of a warning sentence, so each reason has to read
  // well after "could not be loaded: ". A missing file is not a problem and returns silently, like
  // a loaded one.
  void ReportLoad(const std::string& file, const FileStatus& status) {
    std::string reason;
    switch (status.load) {
      case FileLoadResult::kNotLoaded:
      case FileLoadResult::kLoaded:
      case FileLoadResult::kMissing:
        return;
      case FileLoadResult::kUnreadable:
        reason = "it cannot be read";
        break;
      case FileLoadResult::kTooLarge:
        reason = "it is too large to be a preference file";
        break;
      case FileLoadResult::kNotUtf8:
        reason = "it is not valid UTF-8";
        break;
      case FileLoadResult::kNotJson:
        reason = "it is not JSON (at byte " +
                 std::to_string(status.parse_offset) + ": " +
                 status.parse_error + ")";
        break;
      case FileLoadResult::kNotObject:
        reason =
            "it holds something other than a JSON object where the document "
            "or a share level belongs";
        break;
    }
    err_ << kProgram << ": warning: " << Quoted(file)
         << " could not be loaded: " << reason << ". ";
    if (IsReadOnly(request_.command)) {
      err_ << "It is left as it is; the next save keeps it as "
           << Quoted(file + ".bad") << ".\n";
    } else {
      err_ << "Its content is not used; saving keeps it as "
           << Quoted(file + ".bad") << ".\n";
    }
  }

  // Saves both files and reports each one that was not written.
  int SaveJson() {
    json_->SavePreferences();
    bool saved = true;
    std::vector<std::string> written;
    // The statuses are fetched after SavePreferences because they carry the outcome of that save.
    // Both files are looked at even when the first one failed.
    const struct {
      const std::string& file;
      const FileStatus& status;
    } files[] = {{request_.shared_file, json_->GetSharedFileStatus()},
                 {request_.private_file, json_->GetPrivateFileStatus()}};
    for (const auto& f : files) {
      if (f.status.kept_as_bad) {
        err_ << kProgram << ": the file that could not be loaded was kept as "
             << Quoted(f.file + ".bad") << "\n";
      }
      if (f.status.save != FileSaveResult::kSaved) {
        err_ << kProgram << ": could not save " << Quoted(f.file) << "\n";
        saved = false;
      } else {
        written.push_back(f.file);
      }
    }
    // The two files are written separately, so one may be new while the other is still old. In
    // that case the written one is named too, which tells the user how far the save got; a full
    // success needs no such lines.
    if (!saved) {
      for (const std::string& file : written) {
        err_ << kProgram << ": " << Quoted(file) << " was saved\n";
      }
    }
    return saved ? kExitOk : kExitFailed;
  }

  int JsonGet(const tessel_ustring& category, const tessel_ustring& key) {
    // Tested before reading, so that an absent pair is reported as such and is not confused with
    // an empty value.
    if (!json_->IsPreferenceSet(category, key)) return NothingStored();
    const Variant value = json_->ReadVariant(category, key);
    // --type acts as a test here and converts nothing: an int 1 asked for as bool is refused, not
    // printed as true.
    if (request_.type != ValueKind::kAuto && !IsOfKind(value, request_.type)) {
      return Fail(kExitFailed, "the value under " + PairName() +
                                   " is of kind " + KindName(value) + ", not " +
                                   KindNameOf(request_.type));
    }
    PrintValue(json_->GetLevel(category, key), value);
    return kExitOk;
  }

  static bool IsOfKind(const Variant& value, ValueKind kind) {
    // Kinds that --type cannot name, such as a vector, match no explicit case, so they pass under
    // kAuto alone.
    switch (kind) {
      case ValueKind::kInt:
        return value.GetType() == utils::kInt32;
      case ValueKind::kDouble:
        return value.GetType() == utils::kDouble;
      case ValueKind::kBool:
        return value.GetType() == utils::kBool;
      case ValueKind::kString:
        return value.GetType() == utils::kString;
      case ValueKind::kAuto:
        return true;
    }
    return false;
  }

  static std::string KindNameOf(ValueKind kind) {
    switch (kind) {
      case ValueKind::kInt:
        return "int";
      case ValueKind::kDouble:
        return "double";
      case ValueKind::kBool:
        return "bool";
      case ValueKind::kString:
        return "string";
      case ValueKind::kAuto:
        break;
    }
    // Reached for kAuto. The callers in this class use the name after an explicit --type, so the
    // word does not show up in their messages.
    return "value";
  }

  int JsonList(const tessel_ustring& only) {
    // A category asked for by name must exist, whereas listing a store that holds nothing is a
    // success. has_category is what tells a missing argument from an empty name.
    if (request_.has_category && !json_->CategoryExists(only)) {
      return NoCategory();
    }
    // Rows point at the names and values in the level maps instead of copying them, so the store
    // must not be changed between collecting and printing.
    struct Row {
      EShareLevel level;
      const tessel_ustring* category;
      const tessel_ustring* key;
      const Variant* value;
    };
    std::vector<Row> rows;
    // Rows come out by ascending level, and inside a level in the order of its map. The same
    // category name can therefore appear in several groups.
    for (int i = 0; i < prefs::kShareLevelCount; ++i) {
      const auto level = static_cast<EShareLevel>(i);
      for (const auto& category : json_->GetLevelValues(level)) {
        if (request_.has_category && category.first.CompareNoCase(only) != 0) {
          continue;
        }
        for (const auto& entry : category.second) {
          rows.push_back({level, &category.first, &entry.first, &entry.second});
        }
      }
    }
    // JSON output is written even without rows, as an empty array, so that a reader of it gets a
    // valid document in every case.
    if (request_.json) {
      rapidjson::StringBuffer buffer;
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
      writer.SetIndent(' ', 4);
      writer.StartArray();
      for (const Row& row : rows) {
        writer.StartObject();
        writer.Key("level");
        writer.Int(row.level);
        writer.Key("label");
        // The name table is indexed without the range check of LevelLabel, which holds because
        // row.level comes from the loop above.
        WriteJsonString(writer, prefs::kShareLevelNames[row.level]);
        writer.Key("category");
        WriteJsonString(writer, *row.category);
        writer.Key("key");
        WriteJsonString(writer, *row.key);
        writer.Key("kind");
        writer.String(KindName(*row.value).c_str());
        writer.Key("value");
        WriteJsonValue(writer, *row.value);
        writer.EndObject();
      }
      writer.EndArray();
      out_ << buffer.GetString() << "\n";
      return kExitOk;
    }
    // For text, no rows means no output at all, not a lone header line. It also comes before the
    // header is added to the table.
    if (rows.empty()) return kExitOk;
    std::vector<std::vector<std::string>> table;
    table.push_back({"LEVEL", "CATEGORY", "KEY", "KIND", "VALUE"});
    for (const Row& row : rows) {
      table.push_back({LevelLabel(row.level), OutputUtf8(*row.category),
                       OutputUtf8(*row.key), KindName(*row.value),
                       ValueText(*row.value)});
    }
    PrintTable(table);
    return kExitOk;
  }

  // Columns separated by two spaces; the last one is not padded.
  void PrintTable(const std::vector<std::vector<std::string>>& table) {
    // The table needs at least one line, and no line may have more cells than the first, since
    // widths is sized from that one.
    std::vector<std::size_t> widths(table[0].size(), 0);
    for (const auto& line : table) {
      for (std::size_t c = 0; c < line.size(); ++c) {
        widths[c] = std::max(widths[c], DisplayWidth(line[c]));
      }
    }
    for (const auto& line : table) {
      for (std::size_t c = 0; c < line.size(); ++c) {
        out_ << line[c];
        if (c + 1 < line.size()) {
          // The widest cell gets two spaces and shorter ones more: in a column 8 wide, a cell of
          // width 3 is followed by 8 - 3 + 2 = 7. The subtraction cannot go below zero, as widths
          // holds the maximum of the same measure.
          out_ << std::string(widths[c] - DisplayWidth(line[c]) + 2, ' ');
        }
      }
      out_ << "\n";
    }
  }

  int VectorGet(const tessel_ustring& category) {
    IPreferences::StringVector values;
    // A false answer is the error case; a vector without elements that reads successfully prints
    // no lines, or an empty array with JSON output.
    if (!json_->ReadStringVector(category, values)) {
      return Fail(kExitFailed, "no string vector is stored in category " +
                                   Quoted(request_.category));
    }
    if (request_.json) {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      writer.StartObject();
      writer.Key("category");
      // This is the name as given on the command line, which may differ in case from the stored
      // one.
      WriteJsonString(writer, category);
      writer.Key("values");
      writer.StartArray();
      for (const tessel_ustring& v : values) WriteJsonString(writer, v);
      writer.EndArray();
      writer.EndObject();
      out_ << buffer.GetString() << "\n";
    } else {
      for (const tessel_ustring& v : values) out_ << OutputUtf8(v) << "\n";
    }
    return kExitOk;
  }

  int JsonDump() {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    for (int i = 0; i < prefs::kShareLevelCount; ++i) {
      const auto level = static_cast<EShareLevel>(i);
      // No Key() call is needed: the writer takes a string at this position in an object as a
      // member name. The same holds for the category and key names below.
      WriteJsonString(writer, prefs::kShareLevelNames[i]);
      // The object is opened for every level, so a level that holds nothing still shows up, as an
      // empty object.
      writer.StartObject();
      for (const auto& category : json_->GetLevelValues(level)) {
        WriteJsonString(writer, category.first);
        writer.StartObject();
        for (const auto& entry : category.second) {
          WriteJsonString(writer, entry.first);
          WriteJsonValue(writer, entry.second);
        }
        writer.EndObject();
      }
      writer.EndObject();
    }
    // The timestamp sits beside the levels in the outermost object, after the last of them.
    writer.Key("timestamp");
    writer.Uint64(json_->ReadTimestamp());
    writer.EndObject();
    out_ << buffer.GetString() << "\n";
    return kExitOk;
  }

  // --- Registry store -------------------------------------------------------

  // Reads go through IsPreferenceSet or CategoryExists first: a typed read of
  // a category whose key is missing creates that key.
  int RunRegistry() {
    prefs::SetPath(tessel_ustring(request_.registry_path));
    IPreferences& store = prefs::Get();
    const tessel_ustring category(request_.category);
    const tessel_ustring key(request_.key);
    switch (request_.command) {
      case Command::kGet:
        return RegistryGet(store, category, key);
      case Command::kSet:
        // Unlike the JSON store, the registry can refuse a write, so the answer is checked and a
        // refusal ends the command before Synchronize.
        if (!Write(store, category, key)) {
          return Fail(kExitFailed,
                      "could not write " + PairName() + " to the registry");
        }
        store.Synchronize();
        return kExitOk;
      case Command::kDelete:
        if (request_.has_key) {
          if (!store.IsPreferenceSet(category, key)) return NothingStored();
          store.DeletePreference(category, key);
          // The store is asked again after the removal, and that second answer decides the exit
          // status. The category branch does the same.
          if (store.IsPreferenceSet(category, key)) {
            return Fail(kExitFailed,
                        "the registry did not remove " + PairName());
          }
        } else {
          if (!store.CategoryExists(category)) return NoCategory();
          store.DeleteCategory(category);
          if (store.CategoryExists(category)) {
            return Fail(kExitFailed,
                        "the registry did not remove category " +
                            Quoted(request_.category) +
                            " (a category with categories below it is "
                            "not removed)");
          }
        }
        store.Synchronize();
        return kExitOk;
      case Command::kLevel:
        return PrintLevel(store.GetLevel(category, key));
      default:
        return kExitUsage;  // refused by Check
    }
  }

  int RegistryGet(IPreferences& store, const tessel_ustring& category,
                  const tessel_ustring& key) {
    if (!store.IsPreferenceSet(category, key)) return NothingStored();
    const EShareLevel level = store.GetLevel(category, key);
    // The registry keeps no kind with a value that the interface shows: two
    // reads with different defaults tell whether the data is of the kind.
    switch (request_.type) {
      case ValueKind::kInt:
      case ValueKind::kBool: {
        // If the data is no int, the first read gives its default 0 and the second gives 1, so
        // they differ. A stored 5 reads as 5 both times, and a stored 0 as 0 both times.
        const int a = store.ReadInt(category, key, 0);
        if (a != store.ReadInt(category, key, 1)) return NotOfKind();
        if (request_.type == ValueKind::kBool) {
          // Any number other than 0 counts as true, so a stored 4 asked for as bool prints true.
          PrintValue(level, Variant(a != 0));
        } else {
          PrintValue(level, Variant(static_cast<std::int32_t>(a)));
        }
        return kExitOk;
      }
      case ValueKind::kDouble: {
        const double a = store.ReadDouble(category, key, 0);
        if (a != store.ReadDouble(category, key, 1)) return NotOfKind();
        PrintValue(level, Variant(a));
        return kExitOk;
      }
      case ValueKind::kString:
        PrintValue(level, Variant(store.ReadString(category, key, "")));
        return kExitOk;
      case ValueKind::kAuto:
        break;
    }
    // Without --type: 4 bytes are a number (the registry keeps ints and
    // bools so), data ending in a NUL unit is text, anything else bytes.
    const std::string bytes = store.ReadBinary(category, key, "");
    // The size test has to come before the text test. An int 5 is stored as the bytes 05 00 00 00,
    // which also has an even length and ends in two zero bytes, and would otherwise pass for text.
    if (bytes.size() == 4) {
      PrintValue(
          level,
          Variant(static_cast<std::int32_t>(store.ReadInt(category, key, 0))));
    } else if (bytes.size() >= 2 && bytes.size() % 2 == 0 &&
               bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0) {
      // An example that gets here is "ab" in UTF-16 with its terminator: 61 00 62 00 00 00, six
      // bytes with the last two zero.
      PrintValue(level, Variant(store.ReadString(category, key, "")));
    } else {
      // Takes odd lengths, data without the final NUL unit, and empty data, which prints as an
      // empty line.
      PrintBinary(level, bytes);
    }
    return kExitOk;
  }

  int NotOfKind() {
    return Fail(kExitFailed, "the value under " + PairName() +
                                 " cannot be read as a " +
                                 KindNameOf(request_.type));
  }

  void PrintBinary(EShareLevel level, const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // The loop variable is unsigned so that c >> 4 stays within 0 to 15. With a signed char, the
    // byte AF would give a negative index; here it gives 10 and 15, printed as "af".
    for (unsigned char c : bytes) {
      hex.push_back(kHex[c >> 4]);
      hex.push_back(kHex[c & 15]);
    }
    if (!request_.json) {
      out_ << hex << "\n";
      return;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Keeps the field order of PrintValue, but the kind is a fixed word, because there is no
    // Variant to ask for its name.
    StartPairObject(writer, level);
    writer.Key("kind");
    writer.String("binary");
    writer.Key("value");
    writer.String(hex.c_str());
    writer.EndObject();
    out_ << buffer.GetString() << "\n";
  }

  // --- Shared by both stores ------------------------------------------------

  // Stores value_ as its kind. The JSON store always accepts; the registry
  // store answers whether the registry took it.
  bool Write(IPreferences& store, const tessel_ustring& category,
             const tessel_ustring& key) {
    switch (value_.kind) {
      case ValueKind::kInt:
        return store.WriteInt(category, key, value_.int_value);
      case ValueKind::kDouble:
        return store.WriteDouble(category, key, value_.double_value);
      case ValueKind::kBool:
        return store.WriteBool(category, key, value_.bool_value);
      // Text and kAuto share a branch: a value whose kind was left open is stored as a string.
      case ValueKind::kString:
      case ValueKind::kAuto:
        return store.WriteString(category, key, tessel_ustring(value_.text));
    }
    return false;
  }

  template <typename Writer>
  void StartPairObject(Writer& writer, EShareLevel level) {
    // Opens the object and leaves it open, so that the caller can add fields of its own; each
    // caller must close it with EndObject.
    writer.StartObject();
    writer.Key("category");
    WriteJsonString(writer, tessel_ustring(request_.category));
    writer.Key("key");
    WriteJsonString(writer, tessel_ustring(request_.key));
    writer.Key("level");
    writer.Int(level);
    writer.Key("label");
    const std::string label = LevelLabel(level);
    writer.String(label.c_str());
  }

  void PrintValue(EShareLevel level, const Variant& value) {
    // Plain text shows the value alone. The level passed in appears just in the JSON form, which
    // is written compactly on a single line.
    if (!request_.json) {
      out_ << ValueText(value) << "\n";
      return;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    StartPairObject(writer, level);
    writer.Key("kind");
    writer.String(KindName(value).c_str());
    writer.Key("value");
    WriteJsonValue(writer, value);
    writer.EndObject();
    out_ << buffer.GetString() << "\n";
  }

  int PrintLevel(EShareLevel level) {
    if (!request_.json) {
      // The number comes first and the label second, separated by one space. The label is empty
      // for a level outside the table.
      out_ << static_cast<int>(level) << " " << LevelLabel(level) << "\n";
      return kExitOk;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    StartPairObject(writer, level);
    writer.EndObject();
    out_ << buffer.GetString() << "\n";
    return kExitOk;
  }

  std::string PairName() const {
    return Quoted(request_.category) + " / " + Quoted(request_.key);
  }

  int NothingStored() {
    // Absence is reported with the failure status, not the usage status, so a script can tell it
    // from a badly formed command.
    return Fail(kExitFailed, "nothing is stored under " + PairName());
  }

  int NoCategory() {
    return Fail(kExitFailed,
                "there is no category " + Quoted(request_.category));
  }

  const Request& request_;
  std::ostream& out_;
  std::ostream& err_;
  // Filled by CheckRequest at the start of Run; Write must not be called before that.
  ParsedValue value_;
  // Set in RunJson and left null for the registry, so the Json methods may be called from that
  // path alone.
  JsonCommon* json_ = nullptr;
};

}  // namespace

int RunTool(const std::vector<std::string>& args, std::ostream& out,
            std::ostream& err) {
  Request request;
  // Preset so that a status is defined whatever the parser leaves in it when it returns false.
  int exit_status = kExitUsage;
  if (!ParseCommandLine(args, &request, &exit_status, out, err)) {
    return exit_status;
  }
  // The temporary Tool refers to request, which lives in this function until Run has returned.
  return Tool(request, out, err).Run();
}

}  // namespace prefs_tool
}  // namespace tessel
