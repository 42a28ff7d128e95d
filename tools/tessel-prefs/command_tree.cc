/*
 * Builds the CLI11 parser of the tool: its commands, options, validators and help texts. The
 * CommandTree constructor configures the root app and then calls the Add helpers, which bind most
 * options straight to fields of the caller's Request, so a parse writes into that Request and it
 * must outlive the parse. Handles to the commands and store options stay in the tree, because
 * ParseCommandLine and FillRequest ask them afterwards what was given. The --type text and the
 * help topic land in the tree instead, since they are interpreted only once the parse is over.
 */
#include "tools/tessel-prefs/command_tree.h"

#include <cstdlib>

#include "tessel/version.h"

namespace tessel {
namespace prefs_tool {

const char kProgram[] = "tessel-prefs";

const char kToolVersion[] = TESSEL_PREFS_VERSION_STRING;

// The top-level names that ClosestCommand compares a mistyped word with: "delte" is one edit from
// "delete", so that is suggested. ExplainParseError also needs an exact match here to recognise a
// command that stands after '--'. The parser itself does not read this table, so a command added
// or renamed below has to be changed here too.
const char* const kCommandNames[] = {
    "get", "set", "delete", "list", "level", "vector", "dump", "watch", "help"};
const std::size_t kCommandNameCount =
    sizeof(kCommandNames) / sizeof(kCommandNames[0]);

namespace {

constexpr const char kDescription[] =
    "Inspects and edits the preferences of the host application.\n"
    "\n"
    "A preference is addressed by a CATEGORY and a KEY. The store is chosen\n"
    "with --private FILE --shared FILE (the two JSON preference files: the\n"
    "private one holds level 0, \"This Computer Only\"; the shared one levels\n"
    "1 to 6) or with --registry PATH (a key path below the current user's\n"
    "registry hive, e.g. \"Software\\Brixel\\Brixel 2023\").";

// The statuses listed here restate the ExitStatus values 0, 1 and 2, and the examples spell out
// the program name instead of using kProgram. A change to either has to be repeated in this text.
constexpr const char kFooter[] =
    "Kinds of value: set of a stored preference keeps its kind (the value\n"
    "must fit it; --type changes it). A new one is guessed: true and false\n"
    "are bools, an integer that fits 32 bits an int, any other decimal\n"
    "number a double and anything else a string.\n"
    "\n"
    "Commands that only read (get, list, level, vector get, dump, watch)\n"
    "never create, change or delete a file or a registry key. Commands that\n"
    "write save the store before they end, and refuse a file that does not\n"
    "load unless --force is given.\n"
    "\n"
    "Text output shows control characters as escapes (\\n, \\t, \\x1b) and a\n"
    "backslash as \\\\; --json gives the exact text.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  nothing is stored where the command looked, or a file could not be\n"
    "     saved (it is as it was; the other file, if saved, is named)\n"
    "  2  bad command line, a file's folder that is missing or takes no\n"
    "     files, a file that does not load, a value that does not fit the\n"
    "     stored kind, or something the store cannot do (nothing was touched)\n"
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
  // There is no newline at the end, so a footer can append lines of its own, as that of get does
  // with the expected output.
  return "Example:\n  tessel-prefs --private p.json --shared s.json " + what;
}

// CLI11 treats a name without dashes as a positional and fills positionals in the order they were
// added, so this call has to come before AddKey. FillRequest looks the option up by the text
// "CATEGORY", so the name cannot change here alone.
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
  // When KEY is optional, leaving it out is not a parse error: request->key keeps its old value,
  // and FillRequest sets has_key from the option's count().
  if (required) option->required();
}

// The name goes into a plain string, which FillRequest turns into a ValueKind after the parse. get
// and set can share that string because one command line runs just one of them. Matching is exact,
// so "Int" is refused. The four names are repeated in the message of ExplainParseError. CLI11
// appends the check's description to the type name after a colon, which is why UsageLine cuts the
// text there and shows "--type KIND".
void AddType(CLI::App* command, std::string* type_name,
             const std::string& help) {
  command->add_option("--type", *type_name, help)
      ->type_name("KIND")
      ->check(CLI::IsMember({"int", "double", "bool", "string"}));
}

void AddRaw(CLI::App* command, Request* request) {
  command->add_flag("--raw", request->raw,
                    "show a string vector as its keys count, value0, ...");
}

// None of the store options is required here, since level and help work without a store. The three
// handles are kept so that FillRequest can tell an option that was given from one that was not.
// FirstWord lists these three names to skip their values; another root option that takes a value
// must be added there, or its value would be mistaken for the command.
void AddStoreOptions(CommandTree* t, Request* request) {
  t->private_option = t->app
                          .add_option("--private", request->private_file,
                                      "private preference file (JSON store)")
                          ->type_name("FILE");
  t->shared_option = t->app
                         .add_option("--shared", request->shared_file,
                                     "shared preference file (JSON store)")
                         ->type_name("FILE");
  t->registry_option =
      t->app
          .add_option("--registry", request->registry_path,
                      "registry key path below the current user's hive "
                      "(registry store)")
          ->type_name("PATH");
  t->app.add_flag("--json", request->json,
                  "print JSON (get, list, level, vector get, dump, watch)");
  t->app.add_flag("--force", request->force,
                  "write even over a file that does not load (it is kept "
                  "as FILE.bad; one that cannot be read is never replaced)");
  // CLI11 reports this flag by throwing a ParseError whose exit code is Success, so
  // ParseCommandLine prints the version and ends with kExitOk before any command is looked at.
  t->app.set_version_flag("--version",
                          std::string(kProgram) + " " + kToolVersion);
}

void AddReadCommands(CommandTree* t, Request* request) {
  t->get = t->app.add_subcommand(
      "get", "Print the value stored under CATEGORY and KEY.");
  AddCategory(t->get, request);
  // Without KEY the request is for the string vector of the category, so "get Preferences" parses
  // and reaches the caller with has_key false.
  AddKey(t->get, request, false);
  AddType(t->get, &t->type_name,
          "read the value as this kind: int, double, bool or string "
          "(registry store: the registry does not record which one was "
          "written)");
  t->get->footer(
      "Exit status 1 when nothing is stored there, or with --type when the\n"
      "value is of another kind. The JSON store reads the share level that\n"
      "the pair is routed to (see level). Without KEY, prints the string\n"
      "vector that CATEGORY holds. The registry keeps no kind that can be\n"
      "read back: without --type a value of 4 bytes shows as an int, text\n"
      "(a double is kept as text) as a string, anything else as hex.\n\n" +
      Example("get Preferences AutoSaveFreq") + "\n  prints 5\n" +
      "  tessel-prefs --private p.json --shared s.json get --json "
      "Preferences AutoSaveFreq\n"
      "  prints {\"category\":\"Preferences\",\"key\":\"AutoSaveFreq\","
      "\"level\":1,\"label\":\"Shared for All Computers\",\"kind\":\"int\","
      "\"value\":5}");

  t->list = t->app.add_subcommand(
      "list", "List the stored preferences, or those of CATEGORY.");
  AddCategory(t->list, request, false);
  AddRaw(t->list, request);
  t->list->footer(
      "One line per preference: share level label, category, key, kind and\n"
      "value; a string vector is one line of kind vector with its strings.\n"
      "With --json an array of objects with the members level, label,\n"
      "category, key, kind and value (a string vector's has no key).\n"
      "Exit status 1 when CATEGORY does not exist.\n\n" +
      Example("list Preferences"));

  t->level = t->app.add_subcommand(
      "level", "Print the share level that CATEGORY and KEY go to.");
  AddCategory(t->level, request);
  AddKey(t->level, request);
  t->level->footer(
      "Prints the level's number and label. The store options may be left\n"
      "out: the JSON store's routing is built in. The registry store keeps\n"
      "everything at level 0.\n\n"
      "Example:\n  tessel-prefs level Preferences AutoSave\n"
      "  prints 1 Shared for All Computers");

  t->dump = t->app.add_subcommand(
      "dump", "Print the whole store as one JSON document.");
  AddRaw(t->dump, request);
  t->dump->footer(
      "JSON store: one member per share level, named by its label and laid\n"
      "out as in the preference files (a string vector as an array), and\n"
      "the shared file's \"timestamp\" as last loaded (milliseconds since\n"
      "1970). Registry store: one member per category.\n\n" +
      Example("dump"));

  t->watch = t->app.add_subcommand(
      "watch", "Print each change to the preference files as it happens.");
  // Zero is refused here because a watch_count of 0, the default, means no limit.
  t->watch->add_option("--count", request->watch_count, "stop after N changes")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  t->watch
      ->add_option("--timeout", request->watch_timeout, "stop after SECONDS")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](std::string& text) {
            // Not a NaN (which passes every comparison as false), and a
            // deadline within the clock's range.
            char* end = nullptr;
            // strtod stops at the first character it cannot use, so `end` shows whether the whole
            // text was a number: for "5s" it points at the 's' and the value is refused.
            const double seconds = std::strtod(text.c_str(), &end);
            // Both bounds are written as conditions to meet, so a NaN fails them. The lower one
            // also refuses 0, which is the default of watch_timeout and means no limit.
            const bool ok = !text.empty() && *end == '\0' && seconds >= 0.001 &&
                            seconds <= 1e9;
            // A CLI11 validator returns an empty string for success and an error text otherwise.
            // ExplainParseError looks for the option name in the error and replaces the text with
            // its own sentence.
            return ok ? std::string() : std::string("--timeout");
          },
          "SECONDS"));
  t->watch->footer(
      "One line per changed preference: share level label, category, key,\n"
      "old value and new value ((none) when absent); with --json one object\n"
      "a line with the members level, label, category, key, old and new\n"
      "(null when absent). Runs until interrupted, --count or --timeout.\n"
      "JSON store only.\n\n" +
      Example("watch"));
}

void AddWriteCommands(CommandTree* t, Request* request) {
  t->set = t->app.add_subcommand(
      "set", "Store VALUE under CATEGORY and KEY, and save.");
  AddCategory(t->set, request);
  AddKey(t->set, request);
  // Added after CATEGORY and KEY, so it takes the third word: "set Units Length 5" gives category
  // Units, key Length and value 5.
  t->set->add_option("VALUE", request->value, "the value")->required();
  AddType(t->set, &t->type_name,
          "store the value as this kind: int, double, bool or string "
          "(default: the stored kind, see Kinds of value in "
          "tessel-prefs --help)");
  t->set->footer(
      "A stored preference keeps its kind: the value must fit it (exit\n"
      "status 2 otherwise), and --type changes the kind. For a new one,\n"
      "true and false are bools, an integer that fits 32 bits is an int,\n"
      "any other decimal number a double, anything else a string. A value\n"
      "that begins with '-' and is not a number follows '--':\n"
      "set Units Label -- -x\n"
      "The registry store records a value as a number or as text (a double\n"
      "is kept as text with six decimals): set keeps that, and refuses a\n"
      "double that would not come back as itself (--type string keeps the\n"
      "text as it is).\n\n" +
      Example("set Preferences AutoSaveFreq 5") +
      "\n  tessel-prefs --private p.json --shared s.json set --type string "
      "Units Length 5");

  t->del = t->app.add_subcommand(
      "delete", "Remove a preference, or a whole category, and save.");
  AddCategory(t->del, request);
  // A forgotten KEY is therefore not caught by the parser: "delete Units" is a valid request for
  // the whole category.
  AddKey(t->del, request, false);
  t->del->footer(
      "Without KEY the whole CATEGORY goes, from every share level. Exit\n"
      "status 1 when there is nothing to remove (nothing is saved then).\n\n" +
      Example("delete Preferences AutoSave"));
}

void AddVectorCommands(CommandTree* t, Request* request) {
  t->vector = t->app.add_subcommand(
      "vector", "Read or write the string vector of a category.");
  // "vector" alone is an error, which ExplainMissing turns into "'vector' needs a command: get or
  // set" by listing the subcommands. FillRequest relies on this rule, as it has no branch for a
  // bare vector.
  t->vector->require_subcommand(1);
  t->vector_get = t->vector->add_subcommand(
      "get", "Print the strings of the vector in CATEGORY.");
  AddCategory(t->vector_get, request);
  t->vector_get->footer(
      "One string a line; with --json an object with the members category\n"
      "and values. Exit status 1 when CATEGORY holds no vector. JSON store\n"
      "only.\n\n" +
      Example("vector get 'Recent Files'"));
  t->vector_set = t->vector->add_subcommand(
      "set", "Replace CATEGORY by a vector of the VALUEs, and save.");
  AddCategory(t->vector_set, request);
  // Bound to a std::vector, so it takes any number of words, and UsageLine shows it as
  // "[VALUE]...". It is not required, because no words at all is how an empty vector is written.
  t->vector_set->add_option("VALUE", request->values, "the strings, in order");
  t->vector_set->footer(
      "The category is emptied first: it then holds \"count\" and one key\n"
      "\"value0\", \"value1\", ... per string. Without VALUEs the vector is\n"
      "empty. JSON store only.\n\n" +
      Example("vector set 'Recent Files' a.model 'b c.model'"));
  t->vector->footer(
      "A string vector is kept as the keys \"count\", \"value0\", \"value1\",\n"
      "... of its category. JSON store only.\n\n" +
      Example("vector set 'Recent Files' a.model b.model") +
      "\n  tessel-prefs --private p.json --shared s.json vector get "
      "'Recent Files'");
}

}  // namespace

CommandTree::CommandTree(Request* request) : app(kDescription, kProgram) {
  // Subcommands inherit the footer that the app has when they are added. Each command sets its
  // own, and a new one without a footer would print this whole text in its help.
  app.footer(kFooter);
  // Lets a command pass options it does not know up to the root, so "get --json Units Length"
  // works like "--json get Units Length". Subcommands copy this setting when they are created, so
  // it has to be set before the Add calls.
  app.fallthrough();
  // Exactly one command per line. This is what lets FillRequest stop at the first command it finds
  // parsed.
  app.require_subcommand(1);
  app.get_formatter()->column_width(24);
  AddStoreOptions(this, request);
  AddReadCommands(this, request);
  AddWriteCommands(this, request);
  AddVectorCommands(this, request);
  // ParseCommandLine handles this command itself and returns false, so it has no value in the
  // Command enum.
  help = app.add_subcommand("help", "Explain a command.");
  // Takes several words so that "help vector get" can name a nested command. With none,
  // FindCommand returns the root app and the general help is printed.
  help->add_option("COMMAND", help_topic,
                   "the command, e.g. set or vector get");
  help->footer("Example:\n  tessel-prefs help vector set");
}

}  // namespace prefs_tool
}  // namespace tessel
