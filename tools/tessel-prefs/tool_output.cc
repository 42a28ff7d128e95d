/*
 * Writes a request's results to out_ and its messages to err_, so the output can be parsed even
 * when a warning is given. request_.json picks the form: the printers for a single pair share
 * StartPairObject, which opens a JSON object that they finish and close, while PrintListing builds
 * an array or hands a table to PrintTable. Listing cells are made printable before they are
 * measured, so column widths fit what is written. The request and both streams are held by
 * reference and must outlive the Output.
 */
#include "tools/tessel-prefs/tool_output.h"

#include <algorithm>

#include "rapidjson/prettywriter.h"
#include "rapidjson/stringbuffer.h"
#include "tools/tessel-prefs/command_tree.h"

namespace tessel {
namespace prefs_tool {
namespace {

using prefs::EShareLevel;
using utils::tessel_ustring;
using utils::Variant;

// Text columns are padded by code points, which is what a terminal shows
// for most text.
std::size_t DisplayWidth(const std::string& utf8) {
  // Counts the bytes that do not continue a UTF-8 sequence: a letter stored as C3 A9 has width 1,
  // since A9 & C0 is 80 and only C3 is counted.
  std::size_t width = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++width;
  }
  return width;
}

}  // namespace

std::string LevelLabel(EShareLevel level) {
  if (level < 0 || level >= prefs::kShareLevelCount) return "";
  return OutputUtf8(prefs::kShareLevelNames[level]);
}

std::string KindNameOf(ValueKind kind) {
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
  return "value";
}

std::string TerminalText(const Variant& value) {
  const bool json_form = value.GetType() == utils::kVector ||
                         value.GetType() == utils::kDictionary;
  return Printable(ValueText(value), !json_form);
}

// The status is handed back so that a caller can report and return in one statement, as
// NothingStored does.
int Output::Fail(int status, const std::string& message) {
  err_ << kProgram << ": " << message << "\n";
  return status;
}

void Output::Warn(const std::string& message) {
  err_ << kProgram << ": warning: " << message << "\n";
}

void Output::Note(const std::string& message) {
  err_ << kProgram << ": " << message << "\n";
}

// Leaves the object open: the caller adds its own members, if it has more, and must call
// EndObject.
template <typename Writer>
void Output::StartPairObject(Writer& writer, EShareLevel level) {
  writer.StartObject();
  writer.Key("category");
  WriteJsonString(writer, tessel_ustring(request_.category));
  // Without a key, as for a whole string vector, the member is left out rather than written as
  // empty.
  if (request_.has_key) {
    writer.Key("key");
    WriteJsonString(writer, tessel_ustring(request_.key));
  }
  writer.Key("level");
  writer.Int(level);
  writer.Key("label");
  const std::string label = LevelLabel(level);
  writer.String(label.c_str());
}

void Output::PrintValue(EShareLevel level, const Variant& value) {
  if (!request_.json) {
    out_ << TerminalText(value) << "\n";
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

void Output::PrintBinary(EShareLevel level, const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // unsigned char keeps bytes from 80 up positive, so both halves index kHex within 0 to 15: byte
  // 3F gives 3 and 15, written as 3f.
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
  StartPairObject(writer, level);
  writer.Key("kind");
  writer.String("binary");
  writer.Key("value");
  writer.String(hex.c_str());
  writer.EndObject();
  out_ << buffer.GetString() << "\n";
}

int Output::PrintLevel(EShareLevel level) {
  if (!request_.json) {
    out_ << static_cast<int>(level) << " " << LevelLabel(level) << "\n";
    return kExitOk;
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // The shared members are the whole answer here, so the object is closed at once.
  StartPairObject(writer, level);
  writer.EndObject();
  out_ << buffer.GetString() << "\n";
  return kExitOk;
}

int Output::PrintListing(const std::vector<ListRow>& rows) {
  if (request_.json) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    // No rows still give a valid document, an empty array.
    writer.StartArray();
    for (const ListRow& row : rows) {
      writer.StartObject();
      writer.Key("level");
      writer.Int(row.level);
      writer.Key("label");
      // row.level must lie within the table here, as it is used as an index directly.
      WriteJsonString(writer, prefs::kShareLevelNames[row.level]);
      writer.Key("category");
      WriteJsonString(writer, *row.category);
      if (row.key != nullptr) {
        writer.Key("key");
        WriteJsonString(writer, *row.key);
      }
      writer.Key("kind");
      writer.String(row.kind.c_str());
      writer.Key("value");
      WriteJsonValue(writer, row.value);
      writer.EndObject();
    }
    writer.EndArray();
    out_ << buffer.GetString() << "\n";
    return kExitOk;
  }
  if (rows.empty()) return kExitOk;
  std::vector<std::vector<std::string>> table;
  table.push_back({"LEVEL", "CATEGORY", "KEY", "KIND", "VALUE"});
  for (const ListRow& row : rows) {
    table.push_back({LevelLabel(row.level),
                     Printable(OutputUtf8(*row.category)),
                     row.key == nullptr ? "" : Printable(OutputUtf8(*row.key)),
                     row.kind, TerminalText(row.value)});
  }
  PrintTable(table);
  return kExitOk;
}

void Output::PrintTable(const std::vector<std::vector<std::string>>& table) {
  // The first line sets the number of columns, so the table must not be empty and no later line
  // may have more cells.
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
        // The width is the largest in the column, so the subtraction cannot go below zero: LEVEL
        // (5) above This Computer Only (18) gets 18 - 5 + 2 = 15 spaces.
        out_ << std::string(widths[c] - DisplayWidth(line[c]) + 2, ' ');
      }
    }
    out_ << "\n";
  }
}

// Does not look at has_key, so it suits requests that name a key; NothingStored checks that first.
std::string Output::PairName() const {
  return Quoted(request_.category) + " / " + Quoted(request_.key);
}

int Output::NothingStored() {
  return Fail(kExitFailed,
              "nothing is stored under " +
                  (request_.has_key ? PairName()
                                    : "category " + Quoted(request_.category)));
}

int Output::NoCategory() {
  return Fail(kExitFailed, "there is no category " + Quoted(request_.category));
}

}  // namespace prefs_tool
}  // namespace tessel
