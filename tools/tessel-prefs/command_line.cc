#include "tools/tessel-prefs/command_line.h"

#include <algorithm>
#include <ostream>

#include "CLI/CLI.hpp"
#include "tools/tessel-prefs/command_tree.h"
#include "tools/tessel-prefs/text_output.h"

namespace tessel {
namespace prefs_tool {
namespace {

// The command that `words` name below `app` ("set", "vector get"), or null.
CLI::App* FindCommand(CLI::App* app, const std::vector<std::string>& words) {
  CLI::App* found = app;
  for (const std::string& word : words) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : found->get_subcommands({})) {
      if (sub->check_name(word)) next = sub;
    }
    if (next == nullptr) return nullptr;
    found = next;
  }
  return found;
}

// The first argument that is neither an option nor the value of one of the
// store options: the word that should have named a command.
std::string FirstWord(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--private" || a == "--shared" || a == "--registry") {
      ++i;
    } else if (a.empty() || a[0] != '-') {
      return a;
    }
  }
  return "";
}

// Edit distance between two short words (insertions, deletions,
// substitutions and swaps of neighbours each cost one).
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(
      a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The command closest to a mistyped word, or "" when none is close.
std::string ClosestCommand(const std::string& word) {
  if (word.size() > 32) return "";
  std::string best;
  std::size_t best_distance = 3;  // at most two edits away
  for (std::size_t i = 0; i < kCommandNameCount; ++i) {
    const std::size_t distance = EditDistance(word, kCommandNames[i]);
    if (distance < best_distance) {
      best_distance = distance;
      best = kCommandNames[i];
    }
  }
  return best;
}

// The innermost command that was named on the command line, or null.
CLI::App* NamedCommand(CLI::App* app) {
  CLI::App* found = nullptr;
  for (CLI::App* at = app; !at->get_subcommands().empty();) {
    at = at->get_subcommands()[0];
    found = at;
  }
  return found;
}

std::string CommandPath(CLI::App* app, CLI::App* command) {
  std::string path;
  for (CLI::App* at = command; at != nullptr && at != app;
       at = at->get_parent()) {
    path = at->get_name() + (path.empty() ? "" : " " + path);
  }
  return path;
}

// The usage line of a command: "set [--type KIND] CATEGORY KEY VALUE".
std::string UsageLine(CLI::App* app, CLI::App* command) {
  std::string options;
  std::string positionals;
  for (const CLI::Option* option : command->get_options()) {
    if (option->get_name() == "--help") continue;
    if (option->get_positional()) {
      const std::string name = option->get_name();
      positionals += option->get_required() ? " " + name : " [" + name + "]";
      if (option->get_items_expected_max() > 1) positionals += "...";
    } else {
      std::string value = option->get_type_name();
      value = value.substr(0, value.find(':'));
      options +=
          " [" + option->get_name() + (value.empty() ? "" : " " + value) + "]";
    }
  }
  return CommandPath(app, command) + options + positionals;
}

// Where the first command word stands in `args`, or args.size().
std::size_t CommandIndex(const std::vector<std::string>& args) {
  const std::string word = FirstWord(args);
  const auto it = std::find(args.begin(), args.end(), word);
  return word.empty() ? args.size()
                      : static_cast<std::size_t>(it - args.begin());
}

// Arguments that no option or positional took: a misplaced option, an
// option the command does not have, or one argument too many.
std::string ExplainExtras(CommandTree* tree, CLI::App* command,
                          const std::vector<std::string>& args) {
  const std::vector<std::string> extras = tree->app.remaining(true);
  std::string list;
  for (const std::string& x : extras) {
    list += (list.empty() ? "" : " ") + Quoted(x);
  }
  if (!extras.empty() && !extras[0].empty() && extras[0][0] == '-') {
    const auto at = std::find(args.begin(), args.end(), extras[0]);
    if (command == nullptr) {
      return "the option " + Quoted(extras[0]) +
             " belongs after a command (e.g. set " + Quoted(extras[0]) +
             " ...) or is not an option of the tool";
    }
    const bool known = command->get_option_no_throw(extras[0]) != nullptr;
    if (known &&
        static_cast<std::size_t>(at - args.begin()) < CommandIndex(args)) {
      return "the option " + Quoted(extras[0]) +
             " belongs after the command; usage: " +
             UsageLine(&tree->app, command);
    }
    return Quoted(extras[0]) + " is not an option of '" +
           CommandPath(&tree->app, command) +
           "'; usage: " + UsageLine(&tree->app, command);
  }
  if (command != nullptr) {
    return "too many arguments for '" + CommandPath(&tree->app, command) +
           "': " + list + "; usage: " + UsageLine(&tree->app, command);
  }
  return "unexpected arguments: " + list;
}

// A command, or an argument of one, that is missing.
std::string ExplainMissing(const std::string& what, CommandTree* tree,
                           CLI::App* command,
                           const std::vector<std::string>& args) {
  if (command == nullptr) return "no command given";
  if (what.find("subcommand is required") != std::string::npos) {
    std::string names;
    for (CLI::App* sub : command->get_subcommands({})) {
      names += (names.empty() ? "" : " or ") + sub->get_name();
    }
    return "'" + command->get_name() + "' needs a command: " + names;
  }
  // CLI11 says "VALUE is required", naming the positional.
  const std::size_t is = what.find(" is required");
  std::string message =
      "'" + CommandPath(&tree->app, command) + "' needs " +
      (is == std::string::npos ? std::string("more") : what.substr(0, is));
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      message += " (" + Quoted(a) + " was read as an option; put '--' " +
                 "before a value that begins with '-')";
      break;
    }
  }
  return message + "; usage: " + UsageLine(&tree->app, command);
}

// The parser's error in our own words.
std::string ExplainParseError(const CLI::ParseError& e, CommandTree* tree,
                              const std::vector<std::string>& args) {
  const std::string what = e.what();
  CLI::App* command = NamedCommand(&tree->app);
  const bool repeated =
      dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr;
  if (command == nullptr && !repeated) {
    const std::string word = FirstWord(args);
    if (!word.empty()) {
      const std::string near = ClosestCommand(word);
      if (near == word) {
        // The command itself, read as a value: it follows a '--'.
        return Quoted(word) +
               " follows '--', which makes it a value; the "
               "command comes before '--'";
      }
      std::string message = "there is no command " + Quoted(word);
      if (!near.empty()) message += "; did you mean '" + near + "'?";
      return message;
    }
  }
  if (repeated) {
    // CLI11 says "--private: At Most 1 required but received 2", or
    // "--private: 1 required TEXT missing" for an option at the end of the
    // line with no value after it.
    const std::size_t colon = what.find(':');
    const bool missing = what.find(" missing") != std::string::npos;
    if (colon != std::string::npos && what[0] == '-') {
      return what.substr(0, colon) +
             (missing ? " needs a value" : " is given more than once");
    }
    return missing ? "an option needs a value"
                   : "an option is given more than once";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    return ExplainExtras(tree, command, args);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    return ExplainMissing(what, tree, command, args);
  }
  if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr ||
      dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    if (what.find("--type") != std::string::npos) {
      return "--type takes int, double, bool or string";
    }
    if (what.find("--count") != std::string::npos) {
      return "--count takes a whole number above 0";
    }
    if (what.find("--timeout") != std::string::npos) {
      return "--timeout takes a number of seconds from 0.001 to 1e9";
    }
  }
  return Printable(what);
}

// Prints the help of the command that `topic` names. False when there is
// none.
bool PrintHelpTopic(CommandTree* tree, const std::vector<std::string>& topic,
                    std::ostream& out, std::ostream& err) {
  CLI::App* command = FindCommand(&tree->app, topic);
  if (command == nullptr) {
    std::string name;
    for (const std::string& word : topic) {
      name += (name.empty() ? "" : " ") + word;
    }
    err << kProgram << ": no command " << Quoted(name) << "\n"
        << "Run '" << kProgram << " --help' for the list of commands.\n";
    return false;
  }
  // The usage line names the whole command: "tessel-prefs vector get".
  std::string prefix;
  if (command != &tree->app) {
    prefix = kProgram;
    for (std::size_t i = 0; i + 1 < topic.size(); ++i) {
      prefix += " " + topic[i];
    }
  }
  // The root's own help: help() of an app hands over to the command that
  // was parsed, which is help itself.
  out << (command == &tree->app
              ? tree->app.get_formatter()->make_help(&tree->app, kProgram,
                                                     CLI::AppFormatMode::Normal)
              : command->help(prefix));
  return true;
}

// What the parsed tree says about the request beyond the bound values.
void FillRequest(const CommandTree& t, Request* request) {
  request->type = ValueKindFromName(t.type_name);
  request->has_private = t.private_option->count() > 0;
  request->has_shared = t.shared_option->count() > 0;
  request->has_registry = t.registry_option->count() > 0;
  request->has_category = true;
  request->has_key = true;
  if (t.get->parsed()) {
    request->command = Command::kGet;
    request->has_key = t.get->get_option("KEY")->count() > 0;
  } else if (t.set->parsed()) {
    request->command = Command::kSet;
  } else if (t.del->parsed()) {
    request->command = Command::kDelete;
    request->has_key = t.del->get_option("KEY")->count() > 0;
  } else if (t.list->parsed()) {
    request->command = Command::kList;
    request->has_category = t.list->get_option("CATEGORY")->count() > 0;
    request->has_key = false;
  } else if (t.level->parsed()) {
    request->command = Command::kLevel;
  } else if (t.vector_get->parsed()) {
    request->command = Command::kVectorGet;
    request->has_key = false;
  } else if (t.vector_set->parsed()) {
    request->command = Command::kVectorSet;
    request->has_key = false;
  } else if (t.dump->parsed() || t.watch->parsed()) {
    request->command = t.dump->parsed() ? Command::kDump : Command::kWatch;
    request->has_category = false;
    request->has_key = false;
  }
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, Request* request,
                      int* exit_status, std::ostream& out, std::ostream& err) {
  CommandTree tree(request);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    tree.app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      *exit_status = tree.app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
      return false;
    }
    err << kProgram << ": " << ExplainParseError(e, &tree, args) << "\n"
        << "Run '" << kProgram << " --help' or '" << kProgram
        << " help COMMAND' for usage.\n";
    *exit_status = kExitUsage;
    return false;
  }
  if (tree.help->parsed()) {
    *exit_status =
        PrintHelpTopic(&tree, tree.help_topic, out, err) ? kExitOk : kExitUsage;
    return false;
  }
  FillRequest(tree, request);
  return true;
}

}  // namespace prefs_tool
}  // namespace tessel
