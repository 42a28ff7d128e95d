// The command line of tessel-prefs: what the user asked for, parsed with
// CLI11 into a Request; parse errors explained in the tool's own words.
#ifndef TOOLS_TESSEL_PREFS_COMMAND_LINE_H_
#define TOOLS_TESSEL_PREFS_COMMAND_LINE_H_

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/tessel-prefs/value_format.h"

namespace tessel {
namespace prefs_tool {

// Exit statuses of the tool.
enum ExitStatus {
  kExitOk = 0,
  // Nothing is stored where the command looked, or the store could not be
  // changed (a failed save or registry write). Files are as they were.
  kExitFailed = 1,
  // The command line was wrong, or the store cannot do what was asked. The
  // store was not touched.
  kExitUsage = 2,
};

enum class Command {
  kGet,
  kSet,
  kDelete,
  kList,
  kLevel,
  kVectorGet,
  kVectorSet,
  kDump,
  kWatch,
};

struct Request {
  Command command = Command::kGet;
  // The store: both files for the JSON store, or a registry path.
  std::string private_file;
  std::string shared_file;
  std::string registry_path;
  bool has_private = false;
  bool has_shared = false;
  bool has_registry = false;
  bool json = false;
  std::string category;
  std::string key;
  bool has_category = false;  // a category was given (optional for list)
  bool has_key = false;       // a key was given (optional for delete)
  ValueKind type = ValueKind::kAuto;  // set, get: --type
  std::string value;                  // set
  std::vector<std::string> values;    // vector set
  bool force = false;                 // write over a file that does not load
  bool raw = false;          // show string vectors as their count/valueN keys
  int watch_count = 0;       // watch: stop after this many changes (0: never)
  double watch_timeout = 0;  // watch: stop after this many seconds (0: never)
};

// Parses the arguments (without the program name). Returns true when there
// is a command to run. Otherwise `exit_status` tells how to end: kExitOk
// after help was printed to `out`, kExitUsage after an error was printed to
// `err`.
bool ParseCommandLine(const std::vector<std::string>& args, Request* request,
                      int* exit_status, std::ostream& out, std::ostream& err);

}  // namespace prefs_tool
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_COMMAND_LINE_H_
