// tessel-prefs: runs one command of the tool against the store that its
// options select. The tool reaches the library only through its public
// interface, as any host does.
#ifndef TOOLS_TESSEL_PREFS_COMMANDS_H_
#define TOOLS_TESSEL_PREFS_COMMANDS_H_

#include <iosfwd>
#include <string>
#include <vector>

namespace tessel {
namespace prefs_tool {

// Parses the arguments (UTF-8, without the program name), checks them, runs
// the command and returns the exit status (see ExitStatus). Everything is
// checked before the store is opened, so a command that fails on its input
// leaves every file and registry key as it was. Call once per process: the
// store is a process-wide singleton.
int RunTool(const std::vector<std::string>& args, std::ostream& out,
            std::ostream& err);

}  // namespace prefs_tool
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_COMMANDS_H_
