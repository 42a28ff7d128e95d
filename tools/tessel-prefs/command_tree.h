// The commands and options of tessel-prefs as a CLI11 tree, with the help
// text of every command. Parsing fills the Request it was built for.
#ifndef TOOLS_TESSEL_PREFS_COMMAND_TREE_H_
#define TOOLS_TESSEL_PREFS_COMMAND_TREE_H_

#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "tools/tessel-prefs/command_line.h"

namespace tessel {
namespace prefs_tool {

extern const char kProgram[];

// The version the tool reports: that of the library headers it is built
// against (tessel/version.h).
extern const char kToolVersion[];

// The names of the commands, for suggestions and completion.
extern const char* const kCommandNames[];
extern const std::size_t kCommandNameCount;

struct CommandTree {
  // Options and positional arguments are bound to `request`, which must
  // outlive the tree.
  explicit CommandTree(Request* request);
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  CLI::App app;
  CLI::Option* private_option = nullptr;
  CLI::Option* shared_option = nullptr;
  CLI::Option* registry_option = nullptr;
  CLI::App* get = nullptr;
  CLI::App* set = nullptr;
  CLI::App* del = nullptr;
  CLI::App* list = nullptr;
  CLI::App* level = nullptr;
  CLI::App* vector = nullptr;
  CLI::App* vector_get = nullptr;
  CLI::App* vector_set = nullptr;
  CLI::App* dump = nullptr;
  CLI::App* watch = nullptr;
  CLI::App* help = nullptr;
  std::string type_name;                // --type, when given
  std::vector<std::string> help_topic;  // help COMMAND...
};

}  // namespace prefs_tool
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_COMMAND_TREE_H_
