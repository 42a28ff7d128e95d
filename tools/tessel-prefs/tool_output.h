// What tessel-prefs prints about a request: values, levels, tables and
// messages, in text or (with --json) as JSON.
#ifndef TOOLS_TESSEL_PREFS_TOOL_OUTPUT_H_
#define TOOLS_TESSEL_PREFS_TOOL_OUTPUT_H_

#include <ostream>
#include <string>
#include <vector>

#include "tessel/prefs.h"
#include "tools/tessel-prefs/command_line.h"
#include "tools/tessel-prefs/text_output.h"
#include "tools/tessel-prefs/value_format.h"

namespace tessel {
namespace prefs_tool {

// The label of a share level, or "" for one outside the table.
std::string LevelLabel(prefs::EShareLevel level);

// "int", "double", "bool", "string"; "value" for kAuto.
std::string KindNameOf(ValueKind kind);

// A value as text for a terminal (see Printable). Vectors and dictionaries
// are compact JSON, whose escapes are left as they are.
std::string TerminalText(const utils::Variant& value);

// One row of `list`: a pair, or a string vector shown whole (no key).
struct ListRow {
  prefs::EShareLevel level;
  const utils::tessel_ustring* category;
  const utils::tessel_ustring* key;  // null for a string vector
  std::string kind;
  utils::Variant value;
};

class Output {
 public:
  Output(const Request& request, std::ostream& out, std::ostream& err)
      : request_(request), out_(out), err_(err) {}

  const Request& request() const { return request_; }
  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }

  // Prints "tessel-prefs: message" to standard error; returns `status`.
  int Fail(int status, const std::string& message);
  void Warn(const std::string& message);
  void Note(const std::string& message);

  // The value under the request's category and key; a string vector when
  // the request names no key.
  void PrintValue(prefs::EShareLevel level, const utils::Variant& value);
  void PrintBinary(prefs::EShareLevel level, const std::string& bytes);
  int PrintLevel(prefs::EShareLevel level);
  // Columns separated by two spaces; the last one is not padded. Cells are
  // printable already.
  void PrintTable(const std::vector<std::vector<std::string>>& table);
  // The rows of `list`: a JSON array of objects with --json, else a table
  // (nothing at all for no rows). Returns the exit status.
  int PrintListing(const std::vector<ListRow>& rows);

  // 'category' / 'key', quoted for a message.
  std::string PairName() const;
  int NothingStored();
  int NoCategory();

 private:
  template <typename Writer>
  void StartPairObject(Writer& writer, prefs::EShareLevel level);

  const Request& request_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace prefs_tool
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_TOOL_OUTPUT_H_
