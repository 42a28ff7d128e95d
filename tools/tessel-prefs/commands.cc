#include "tools/tessel-prefs/commands.h"

#include <ostream>

#include "tools/tessel-prefs/command_line.h"
#include "tools/tessel-prefs/request_check.h"
#include "tools/tessel-prefs/store_commands.h"
#include "tools/tessel-prefs/tool_output.h"

namespace tessel {
namespace prefs_tool {

int RunTool(const std::vector<std::string>& args, std::ostream& out,
            std::ostream& err) {
  Request request;
  int exit_status = kExitUsage;
  if (!ParseCommandLine(args, &request, &exit_status, out, err)) {
    return exit_status;
  }
  Output output(request, out, err);
  ParsedValue value;
  std::string problem;
  if (!CheckRequest(request, &value, &problem)) {
    return output.Fail(kExitUsage, problem);
  }
  const int status = request.has_registry ? RunRegistryStore(value, &output)
                                          : RunJsonStore(value, &output);
  out.flush();
  return status;
}

}  // namespace prefs_tool
}  // namespace tessel
