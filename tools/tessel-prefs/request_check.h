// The checks that tessel-prefs makes on a request before it opens the store,
// so that a command that fails on its input touches no file and no registry
// key.
#ifndef TOOLS_TESSEL_PREFS_REQUEST_CHECK_H_
#define TOOLS_TESSEL_PREFS_REQUEST_CHECK_H_

#include <string>

#include "tools/tessel-prefs/command_line.h"
#include "tools/tessel-prefs/value_format.h"

namespace tessel {
namespace prefs_tool {

// Whether the command only reads the store.
bool IsReadOnly(Command command);

// Checks the store options, the names, the value of `set` (parsed into
// `value`) and the files: their folders exist and, for a command that
// writes, take new files; neither names a folder; the two differ. Commands
// that the chosen store cannot do are refused. False with a sentence in
// `problem` on the first thing that is wrong.
bool CheckRequest(const Request& request, ParsedValue* value,
                  std::string* problem);

// The file that `file` finally names once its symbolic links are followed,
// as a save follows them: the file that is replaced, and beside which its
// ".bad" copy is kept. `file` itself when it is no link.
std::string LinkTarget(const std::string& file);

}  // namespace prefs_tool
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_REQUEST_CHECK_H_
