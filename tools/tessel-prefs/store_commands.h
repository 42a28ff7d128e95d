// The commands of tessel-prefs against each store. Each is called with a
// request that CheckRequest accepted.
#ifndef TOOLS_TESSEL_PREFS_STORE_COMMANDS_H_
#define TOOLS_TESSEL_PREFS_STORE_COMMANDS_H_

#include <string>
#include <vector>

#include "tessel/prefs.h"
#include "tools/tessel-prefs/tool_output.h"
#include "tools/tessel-prefs/value_format.h"

namespace tessel {
namespace prefs_tool {

// Runs the request against the JSON store of its two files (or, for level
// without files, the routing table alone); returns the exit status.
int RunJsonStore(const ParsedValue& value, Output* output);

// Runs the request against the registry store below its path.
int RunRegistryStore(const ParsedValue& value, Output* output);

// Prints each change to the files of the loaded JSON store until the
// request's count or timeout is reached.
int RunWatch(prefs::JsonCommon* store, Output* output);

// Why a preference file did not load, for a message; "" when it loaded or
// is missing.
std::string LoadProblem(const prefs::FileStatus& status);

// Stores `value` as its kind. The JSON store always accepts; the registry
// store answers whether the registry took it.
bool WriteValue(prefs::IPreferences& store,
                const utils::tessel_ustring& category,
                const utils::tessel_ustring& key, const ParsedValue& value);

// set over a stored value of `stored_kind`, shown as `stored_name`: without
// --type the command's value must fit that kind and is parsed as it into
// `*value`; with --type, when `kind_changes`, a note says that the kind
// changes to `new_name`. Returns kExitOk to go on, or the exit status of
// the failure it printed (kAuto as `stored_kind`: a kind set does not write).
int FitStoredKind(Output& output, ValueKind stored_kind,
                  const std::string& stored_name, bool kind_changes,
                  const std::string& new_name, ParsedValue* value);
// The strings of a category's keys at one level when they are exactly a
// string vector's keys ("count" and "value0" to "value<count-1>", all
// strings); false otherwise.
bool AsStringVector(const prefs::KeyValueMap& keys,
                    std::vector<utils::Variant>* items);

}  // namespace prefs_tool
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_STORE_COMMANDS_H_
