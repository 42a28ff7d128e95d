#include "tools/tessel-prefs/command_line.h"

#include <algorithm>
#include <ostream>

#include "CLI/CLI.hpp"

namespace tessel {
namespace prefs_tool {
namespace {

constexpr const char kProgram[] = "tessel-prefs";

constexpr const char kDescription[] =
    "Inspects and edits the preferences of the host application.\n"
    "\n"
    "A preference is addressed by a CATEGORY and a KEY. The store is chosen\n"
    "with --private FILE --shared FILE (the two JSON preference files: the\n"
    "private one holds level 0, \"This Computer Only\"; the shared one levels\n"
    "1 to 6) or with --registry PATH (a key path below the current user's\n"
    "registry hive, e.g. \"Software\\Brixel\\Brixel 2023\").";

constexpr const char kFooter[] =
    "Kinds of value: without --type, set stores true and false as bools, an\n"
    "integer that fits 32 bits as an int, any other decimal number as a\n"
    "double and anything else as a string.\n"
    "\n"
    "Commands that only read (get, list, level, vector get, dump) never\n"
    "create, change or delete a file or a registry key. Commands that write\n"
    "save the store before they end.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  nothing is stored where the command looked, or the store could not\n"
    "     be saved (the files are as they were)\n"
    "  2  bad command line, a file's folder that is missing or takes no\n"
    "     files, or something the store cannot do (nothing was touched)\n"
    "\n"
    "Examples:\n"
    "  tessel-prefs --private p.json --shared s.json set Preferences AutoSave "
    "true\n"
    "  tessel-prefs --private p.json --shared s.json list\n"
    "  tessel-prefs --registry 'Software\\Brixel\\Brixel 2023' get Units "
    "Length\n"
    "  tessel-prefs help set";

// The example line of each command's help.
std::string Example(const std::string& what) {
  return "Example:\n  tessel-prefs --private p.json --shared s.json " + what;
}

void AddCategory(CLI::App* command, Request* request, bool required = true) {
  CLI::Option* option =
      command->add_option("CATEGORY", request->category,
                          "category name (letter case is ignored "
                          "by the JSON store)");
  if (required) option->required();
}

void AddKey(CLI::App* command, Request* request, bool required = true) {
  CLI::Option* option =
      command->add_option("KEY", request->key, "key name within the category");
  if (required) option->required();
}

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

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, Request* request,
                      int* exit_status, std::ostream& out, std::ostream& err) {
  CLI::App app(kDescription, kProgram);
  app.footer(kFooter);
  app.fallthrough();
  app.require_subcommand(1);
  app.get_formatter()->column_width(24);

  CLI::Option* private_option =
      app.add_option("--private", request->private_file,
                     "private preference file (JSON store)")
          ->type_name("FILE");
  CLI::Option* shared_option =
      app.add_option("--shared", request->shared_file,
                     "shared preference file (JSON store)")
          ->type_name("FILE");
  CLI::Option* registry_option =
      app.add_option("--registry", request->registry_path,
                     "registry key path below the current user's hive "
                     "(registry store)")
          ->type_name("PATH");
  app.add_flag("--json", request->json,
               "print JSON (get, list, level, vector get, dump)");

  std::string type_name;
  auto add_type = [&type_name](CLI::App* command, const std::string& help) {
    command->add_option("--type", type_name, help)
        ->type_name("KIND")
        ->check(CLI::IsMember({"int", "double", "bool", "string"}));
  };

  CLI::App* get = app.add_subcommand(
      "get", "Print the value stored under CATEGORY and KEY.");
  AddCategory(get, request);
  AddKey(get, request);
  add_type(get,
           "read the value as this kind: int, double, bool or string "
           "(registry store: the registry does not record which one was "
           "written)");
  get->footer(
      "Exit status 1 when nothing is stored there, or with --type when the\n"
      "value is of another kind. The JSON store reads the share level that\n"
      "the pair is routed to (see level). The registry keeps no kind that\n"
      "can be read back: without --type a value of 4 bytes shows as an int,\n"
      "text (a double is kept as text) as a string, anything else as hex.\n\n" +
      Example("get Preferences AutoSaveFreq") + "\n  prints 5\n" +
      "  tessel-prefs --private p.json --shared s.json get --json "
      "Preferences AutoSaveFreq\n"
      "  prints {\"category\":\"Preferences\",\"key\":\"AutoSaveFreq\","
      "\"level\":1,\"label\":\"Shared for All Computers\",\"kind\":\"int\","
      "\"value\":5}");

  CLI::App* set = app.add_subcommand(
      "set", "Store VALUE under CATEGORY and KEY, and save.");
  AddCategory(set, request);
  AddKey(set, request);
  set->add_option("VALUE", request->value, "the value")->required();
  add_type(set,
           "store the value as this kind: int, double, bool or string "
           "(default: see Kinds of value in tessel-prefs --help)");
  set->footer(
      "Without --type, true and false are bools, an integer that fits 32\n"
      "bits is an int, any other decimal number a double, anything else a\n"
      "string. A value that begins with '-' and is not a number follows\n"
      "'--': set Units Label -- -x\n\n" +
      Example("set Preferences AutoSaveFreq 5") +
      "\n  tessel-prefs --private p.json --shared s.json set --type string "
      "Units Length 5");

  CLI::App* del = app.add_subcommand(
      "delete", "Remove a preference, or a whole category, and save.");
  AddCategory(del, request);
  AddKey(del, request, false);
  del->footer(
      "Without KEY the whole CATEGORY goes, from every share level. Exit\n"
      "status 1 when there is nothing to remove (nothing is saved then).\n\n" +
      Example("delete Preferences AutoSave"));

  CLI::App* list = app.add_subcommand(
      "list", "List the stored preferences, or those of CATEGORY.");
  AddCategory(list, request, false);
  list->footer(
      "One line per preference: share level label, category, key, kind and\n"
      "value; with --json an array of objects with the members level,\n"
      "label, category, key, kind and value. JSON store only. Exit status 1\n"
      "when CATEGORY does not exist.\n\n" +
      Example("list Preferences"));

  CLI::App* level = app.add_subcommand(
      "level", "Print the share level that CATEGORY and KEY go to.");
  AddCategory(level, request);
  AddKey(level, request);
  level->footer(
      "Prints the level's number and label. The store options may be left\n"
      "out: the JSON store's routing is built in. The registry store keeps\n"
      "everything at level 0.\n\n"
      "Example:\n  tessel-prefs level Preferences AutoSave\n"
      "  prints 1 Shared for All Computers");

  CLI::App* vector = app.add_subcommand(
      "vector", "Read or write the string vector of a category.");
  vector->require_subcommand(1);
  CLI::App* vector_get = vector->add_subcommand(
      "get", "Print the strings of the vector in CATEGORY.");
  AddCategory(vector_get, request);
  vector_get->footer(
      "One string a line; with --json an object with the members category\n"
      "and values. Exit status 1 when CATEGORY holds no vector. JSON store\n"
      "only.\n\n" +
      Example("vector get 'Recent Files'"));
  CLI::App* vector_set = vector->add_subcommand(
      "set", "Replace CATEGORY by a vector of the VALUEs, and save.");
  AddCategory(vector_set, request);
  vector_set->add_option("VALUE", request->values, "the strings, in order")
      ->required();
  vector_set->footer(
      "The category is emptied first: it then holds \"count\" and one key\n"
      "\"value0\", \"value1\", ... per string. JSON store only.\n\n" +
      Example("vector set 'Recent Files' a.model 'b c.model'"));
  vector->footer(
      "A string vector is kept as the keys \"count\", \"value0\", \"value1\",\n"
      "... of its category. JSON store only.\n\n" +
      Example("vector set 'Recent Files' a.model b.model") +
      "\n  tessel-prefs --private p.json --shared s.json vector get "
      "'Recent Files'");

  CLI::App* dump =
      app.add_subcommand("dump", "Print the whole store as one JSON document.");
  dump->footer(
      "One member per share level, named by its label and laid out as in\n"
      "the preference files, and the shared file's \"timestamp\" as last\n"
      "loaded (milliseconds since 1970). JSON store only.\n\n" +
      Example("dump"));

  std::vector<std::string> help_topic;
  CLI::App* help = app.add_subcommand("help", "Explain a command.");
  help->add_option("COMMAND", help_topic,
                   "the command, e.g. set or vector get");
  help->footer("Example:\n  tessel-prefs help vector set");

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      *exit_status = app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
      return false;
    }
    std::string message = e.what();
    const bool needs_command =
        message.find("subcommand is required") != std::string::npos;
    if (app.get_subcommands().empty()) {
      const std::string word = FirstWord(args);
      if (!word.empty()) {
        message = "unknown command '" + word + "'";
      } else if (needs_command) {
        message = "no command given";
      }
    } else if (needs_command) {
      CLI::App* parent = app.get_subcommands()[0];
      std::string names;
      for (CLI::App* sub : parent->get_subcommands({})) {
        names += (names.empty() ? "" : " or ") + sub->get_name();
      }
      message = "'" + parent->get_name() + "' needs a command: " + names;
    }
    err << kProgram << ": " << message << "\n"
        << "Run '" << kProgram << " --help' or '" << kProgram
        << " help COMMAND' for usage.\n";
    *exit_status = kExitUsage;
    return false;
  }

  if (help->parsed()) {
    CLI::App* topic = FindCommand(&app, help_topic);
    if (topic == nullptr) {
      std::string name;
      for (const std::string& word : help_topic) {
        name += (name.empty() ? "" : " ") + word;
      }
      err << kProgram << ": no command '" << name << "'\n"
          << "Run '" << kProgram << " --help' for the list of commands.\n";
      *exit_status = kExitUsage;
      return false;
    }
    // The usage line names the whole command: "tessel-prefs vector get".
    std::string prefix;
    if (topic != &app) {
      prefix = kProgram;
      for (std::size_t i = 0; i + 1 < help_topic.size(); ++i) {
        prefix += " " + help_topic[i];
      }
    }
    out << topic->help(prefix);
    *exit_status = kExitOk;
    return false;
  }

  request->type = ValueKindFromName(type_name);
  request->has_private = private_option->count() > 0;
  request->has_shared = shared_option->count() > 0;
  request->has_registry = registry_option->count() > 0;
  request->has_category = true;
  request->has_key = true;
  if (get->parsed()) {
    request->command = Command::kGet;
  } else if (set->parsed()) {
    request->command = Command::kSet;
  } else if (del->parsed()) {
    request->command = Command::kDelete;
    request->has_key = del->get_option("KEY")->count() > 0;
  } else if (list->parsed()) {
    request->command = Command::kList;
    request->has_category = list->get_option("CATEGORY")->count() > 0;
    request->has_key = false;
  } else if (level->parsed()) {
    request->command = Command::kLevel;
  } else if (vector_get->parsed()) {
    request->command = Command::kVectorGet;
    request->has_key = false;
  } else if (vector_set->parsed()) {
    request->command = Command::kVectorSet;
    request->has_key = false;
  } else if (dump->parsed()) {
    request->command = Command::kDump;
    request->has_category = false;
    request->has_key = false;
  }
  return true;
}

}  // namespace prefs_tool
}  // namespace tessel
