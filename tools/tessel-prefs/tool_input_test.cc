// tessel-prefs on input it must refuse or treat with care: bad command
// lines, files that do not load, values of another kind, control characters
// and long values, planted links; and its help.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tessel/json_store/json_common.h"
#include "tools/tessel-prefs/tool_test_support.h"

namespace tessel {
namespace tool_testing {
namespace {

// Status 2 marks input that is refused before anything is written. No case may change the store,
// so the cases are independent and the state recorded here serves for all of them.
TEST_F(ToolTest, BadInputExitsWithTwoAndLeavesEveryFileAsItWas) {
  Ok({"set", "Units", "Name", "metre"});
  Ok({"set", "Preferences", "AutoSave", "true"});
  const std::string private_before = ReadBytes(PrivateFile());
  const std::string shared_before = ReadBytes(SharedFile());
  // The listing catches what comparing two files cannot: a lock, a probe or a .bad copy that a
  // refused command left behind.
  const std::vector<std::string> listing_before = Listing(dir_.path());
  const std::string missing_folder = Utf8(dir_.File("no such folder"));

  struct Case {
    std::vector<std::string> args;
    bool with_files;      // prefix --private and --shared
    std::string message;  // part of what standard error must say
  };
  // with_files puts a full --private and --shared in front, so the row with --private other.json
  // gives that option twice, and the row with --registry names two stores. Rows with false bring
  // their own store options or none. 99999999999 is a well-formed number above the 32-bit limit of
  // 2147483647, so its message differs from the one for 12x, which is no number.
  const Case cases[] = {
      {{"frobnicate"}, true, "there is no command 'frobnicate'"},
      {{"list", "--bogus"}, true, "'--bogus' is not an option of 'list'"},
      {{"--bogus", "list"}, true, "'--bogus' is not an option of 'list'"},
      {{"level", "Units"}, true, "'level' needs KEY"},
      {{"set", "Units", "Name"}, true, "'set' needs VALUE"},
      {{"set", "--type", "int", "Units", "Name", "12x"}, true, "not an int"},
      {{"set", "--type", "int", "Units", "Name", "99999999999"},
       true,
       "does not fit"},
      {{"set", "--type", "bool", "Units", "Name", "yes"}, true, "not a bool"},
      {{"set", "--type", "double", "Units", "Name", "1.5.2"},
       true,
       "not a finite decimal number"},
      {{"set", "--type", "float", "Units", "Name", "1"}, true, "--type"},
      {{"set", "", "Name", "1"}, true, "category name is empty"},
      {{"vector"}, true, "needs a command"},
      {{"sett", "Units", "Name", "1"}, true, "did you mean 'set'?"},
      {{"gte", "Units", "Name"}, true, "did you mean 'get'?"},
      {{"--type", "int", "set", "Units", "Name", "1"},
       true,
       "'--type' belongs after the command"},
      {{"set", "Units", "Label", "-x"}, true, "put '--' before a value"},
      {{"--private", "other.json", "get", "Units", "Name"},
       true,
       "--private is given more than once"},
      {{"get", "Units", "Name", "--private"}, false, "--private needs a value"},
      {{"--", "get", "Units", "Name"}, false, "the command comes before '--'"},
      {{"set", "Units", "Name", "1", "2"}, true, "too many arguments"},
      {{"watch", "--timeout", "1e300"}, true, "--timeout takes"},
      {{"watch", "--timeout", "nan"}, true, "--timeout takes"},
      {{"watch", "--count", "0"}, true, "--count takes"},
      {{"set", "Units", "Name", "x"}, false, "no store given"},
      {{"--private", Utf8(PrivateFile()), "get", "Units", "Name"},
       false,
       "--shared is missing"},
      {{"--private", missing_folder + "/p.json", "--shared", Utf8(SharedFile()),
        "set", "Units", "Name", "x"},
       false,
       "does not exist"},
      {{"--private", Utf8(dir_.path()), "--shared", Utf8(SharedFile()), "get",
        "Units", "Name"},
       false,
       "is a folder"},
      {{"--private", Utf8(SharedFile()), "--shared", Utf8(SharedFile()), "set",
        "Units", "Name", "x"},
       false,
       "the same file"},
      {{"--registry", "Software\\TesselTest\\Tool", "set", "Units", "Name",
        "x"},
       true,
       "cannot be combined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = c.with_files ? Json(c.args) : RunTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    // The parser's own phrasing never reaches the user.
    for (const char* raw : {"is required", "not expected", "At Most"}) {
      EXPECT_FALSE(Contains(run.err, raw)) << run.err;
    }
    EXPECT_EQ(ReadBytes(PrivateFile()), private_before);
    EXPECT_EQ(ReadBytes(SharedFile()), shared_before);
    EXPECT_EQ(Listing(dir_.path()), listing_before);
  }
}

TEST_F(ToolTest, ReadOnlyCommandsOnMissingFilesCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // A lookup of one thing that is not stored gives 1, while list, level and dump have a valid
  // answer for an empty store and give 0.
  const Case cases[] = {
      {{"get", "Units", "Name"}, 1},
      {{"get", "--json", "Preferences", "AutoSave"}, 1},
      {{"list"}, 0},
      {{"list", "--json"}, 0},
      {{"level", "Preferences", "AutoSave"}, 0},
      {{"vector", "get", "Recent Files"}, 1},
      {{"dump"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ToolRun run = Json(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(Listing(dir_.path()).empty());
    // A read says that the files are not there, except level, which does
    // not read them.
    EXPECT_EQ(Contains(run.err, "private.json' does not exist"),
              c.args[0] != "level")
        << run.err;
  }
  // An empty store dumps as seven empty levels.
  const rapidjson::Document dump = ParseJson(Json({"dump"}).out);
  // Nothing was ever stored at this level, so its presence shows that dump writes out levels
  // without content too.
  EXPECT_TRUE(dump["Android Only"].IsObject());
  EXPECT_EQ(dump["Android Only"].MemberCount(), 0u);
}

TEST_F(ToolTest, AFileThatCannotBeLoadedIsRefusedForWritingUnlessForced) {
  // The text stops inside the object it opens. It is 30 bytes long, so the parser meets the error
  // at its end, which is the byte 30 that the refusals below name.
  const std::string broken = "{\"Shared for All Computers\": {";
  WriteBytes(SharedFile(), broken);

  // A read is not refused: the status is 1 for the missing value, not 2. The message already names
  // the .bad copy, but it is a save that makes it, so the folder still holds nothing but the
  // broken file.
  const ToolRun read = Json({"get", "Units", "Name"});
  EXPECT_EQ(read.status, 1);
  EXPECT_TRUE(Contains(read.err, "could not be loaded")) << read.err;
  EXPECT_TRUE(Contains(read.err, "not JSON")) << read.err;
  EXPECT_TRUE(Contains(read.err, "shared.json.bad")) << read.err;
  EXPECT_EQ(ReadBytes(SharedFile()), broken);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"shared.json"});

  // Every writing command refuses, naming the reason and the offset.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "Units", "Name", "metre"},
        std::vector<std::string>{"delete", "Units"},
        std::vector<std::string>{"vector", "set", "Recent Files", "a"}}) {
    SCOPED_TRACE(args[0]);
    // Units is routed to the private file, yet set and delete on it are refused because of the
    // shared one. A save writes both files, so one that did not load is enough to stop a command
    // that writes.
    const ToolRun refused = Json(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(Contains(refused.err, "at byte 30")) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "--force")) << refused.err;
    EXPECT_EQ(ReadBytes(SharedFile()), broken);
    EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"shared.json"});
  }

  const ToolRun forced = Json({"--force", "set", "Units", "Name", "metre"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(Contains(forced.err, "kept as")) << forced.err;
  // The copy holds the broken bytes unchanged, so what --force replaced can still be recovered.
  EXPECT_EQ(ReadBytes(dir_.File("shared.json.bad")), broken);
  EXPECT_TRUE(ParseJson(ReadBytes(SharedFile())).IsObject());
  EXPECT_EQ(Json({"get", "Units", "Name"}).out, "metre\n");
}

TEST_F(ToolTest, AFileThatIsNeverReplacedIsRefusedEvenWhenForced) {
  // Above the size limit the library neither loads nor replaces a file, so
  // no writing command may go on: a save would fail for it after changing
  // the other file. The file is sparse where the system allows.
  const std::string private_before = "{}";
  WriteBytes(PrivateFile(), private_before);
  // resize_file needs a file that exists, so an empty one is made first and then grown to one byte
  // above the limit.
  WriteBytes(SharedFile(), "");
  std::filesystem::resize_file(SharedFile(), prefs::kMaxPreferenceFileSize + 1);
  const std::vector<std::string> listing = Listing(dir_.path());

  const ToolRun read = Json({"get", "Units", "Name"});
  EXPECT_EQ(read.status, 1);
  EXPECT_TRUE(Contains(read.err, "too large")) << read.err;
  EXPECT_TRUE(Contains(read.err, "no save replaces it")) << read.err;
  // A .bad copy is made when a save replaces a file. No save replaces this one, so the message
  // must not promise a copy.
  EXPECT_FALSE(Contains(read.err, ".bad")) << read.err;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "Units", "Name", "metre"},
        std::vector<std::string>{"--force", "set", "Units", "Name", "metre"},
        std::vector<std::string>{"--force", "vector", "set", "Recent", "a"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ToolRun refused = Json(args);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "never replaced")) << refused.err;
    EXPECT_EQ(ReadBytes(PrivateFile()), private_before);
    EXPECT_EQ(std::filesystem::file_size(SharedFile()),
              prefs::kMaxPreferenceFileSize + 1);
    EXPECT_EQ(Listing(dir_.path()), listing);
  }
}

TEST_F(ToolTest, SetKeepsTheStoredKindUnlessTypeChangesIt) {
  Ok({"set", "Preferences", "AutoSaveFreq", "5"});
  Ok({"set", "Preferences", "AutoSave", "true"});
  Ok({"set", "Units", "Scale", "0.5"});
  Ok({"set", "Units", "Name", "metre"});
  struct Case {
    std::vector<std::string> args;  // after "set"
    int status;
    const char* level;
    const char* category;
    const char* key;
    std::string stored;   // afterwards
    std::string message;  // part of standard error; "" for none
  };
  const char* kShared = "Shared for All Computers";
  const char* kPrivate = "This Computer Only";
  // The rows share one store and depend on their order. 10.0 is refused for AutoSaveFreq and
  // leaves 5, then 7 replaces it as an int, and only after that does --type double change the
  // kind; had that row come first, 10.0 would fit. 2 for Scale and 5 for Name look like ints but
  // are taken as the stored double and string.
  const Case cases[] = {
      {{"Preferences", "AutoSaveFreq", "10.0"},
       2,
       kShared,
       "Preferences",
       "AutoSaveFreq",
       "int:5",
       "kind int"},
      {{"Preferences", "AutoSave", "yes"},
       2,
       kShared,
       "Preferences",
       "AutoSave",
       "bool:true",
       "kind bool"},
      {{"Units", "Scale", "2"},
       0,
       kPrivate,
       "Units",
       "Scale",
       "double:2.000000",
       ""},
      {{"Units", "Name", "5"}, 0, kPrivate, "Units", "Name", "string:5", ""},
      {{"Preferences", "AutoSaveFreq", "7"},
       0,
       kShared,
       "Preferences",
       "AutoSaveFreq",
       "int:7",
       ""},
      {{"--type", "double", "Preferences", "AutoSaveFreq", "10.5"},
       0,
       kShared,
       "Preferences",
       "AutoSaveFreq",
       "double:10.500000",
       "changes from int to double"},
      {{"--type", "string", "Preferences", "AutoSave", "yes"},
       0,
       kShared,
       "Preferences",
       "AutoSave",
       "string:yes",
       "changes from bool to string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Json(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // This compares pointers, which works because the rows use the kShared variable. A row that
    // spelt the label out as a literal could be checked against the wrong file.
    const fs::path file = c.level == kShared ? SharedFile() : PrivateFile();
    EXPECT_EQ(FileValue(file, c.level, c.category, c.key), c.stored);
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
  }

  // A kind that set cannot write (an integer beyond 32 bits, as a file may
  // hold) is replaced only when --type says so.
  const std::string big =
      "{\"This Computer Only\": {\"Units\": {\"Big\": 99999999999999}}}";
  // Replaces the whole private file, so Units now holds Big alone. 99999999999999 is above
  // 2147483647 and is read as int64, a kind that --type has no name for.
  WriteBytes(PrivateFile(), big);
  const ToolRun refused = Json({"set", "Units", "Big", "5"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(Contains(refused.err, "kind int64")) << refused.err;
  EXPECT_EQ(ReadBytes(PrivateFile()), big);
  Ok({"set", "--type", "int", "Units", "Big", "5"});
  EXPECT_EQ(FileValue(PrivateFile(), kPrivate, "Units", "Big"), "int:5");
}

TEST_F(ToolTest, StringVectorsShowAsOneRowAndRawShowsTheirKeys) {
  Ok({"vector", "set", "Recent Files", "a.model", "b c.model"});
  // An empty vector is still stored, as count 0. That is what lets vector get succeed with no
  // output, where a category that was never stored gives status 1.
  Ok({"vector", "set", "Empty"});
  EXPECT_EQ(FileValue(PrivateFile(), "This Computer Only", "Empty", "count"),
            "int:0");
  const ToolRun empty = Json({"vector", "get", "Empty"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  // The KEY cell stays blank because a vector's row stands for the whole category, with its items
  // as a JSON array under VALUE.
  EXPECT_EQ(Json({"list"}).out,
            "LEVEL               CATEGORY      KEY  KIND    VALUE\n"
            "This Computer Only  Empty              vector  []\n"
            "This Computer Only  Recent Files       vector  "
            "[\"a.model\",\"b c.model\"]\n");
  const ToolRun raw = Json({"list", "--raw", "Recent Files"});
  EXPECT_TRUE(Contains(raw.out, "Recent Files  count   int     2\n"))
      << raw.out;
  EXPECT_TRUE(Contains(raw.out, "Recent Files  value1  string  b c.model\n"))
      << raw.out;

  const rapidjson::Document list = ParseJson(Json({"list", "--json"}).out);
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_STREQ(list[1]["kind"].GetString(), "vector");
  EXPECT_FALSE(list[1].HasMember("key"));
  EXPECT_EQ(list[1]["value"].Size(), 2u);

  // get with a category alone prints the same array as list does, not one item a line as vector
  // get does. The single keys stay within reach, as value0 shows below.
  const ToolRun get = Json({"get", "Recent Files"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "[\"a.model\",\"b c.model\"]\n");
  EXPECT_EQ(Json({"get", "Recent Files", "value0"}).out, "a.model\n");
  Ok({"set", "Units", "Name", "metre"});
  EXPECT_EQ(Json({"get", "Units"}).status, 1);
}

TEST_F(ToolTest, ControlCharactersAreEscapedAndLongValuesCutInMessages) {
  // These are terminal sequences that would set the window title and clear the screen if they were
  // printed as they are. They sit in the category name because names reach tables and messages
  // just as values do.
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J";
  Ok({"set", hostile, "Key", "line one\nline two"});
  const std::string escaped = "\\e]0;owned\\x07\\e[2J";
  const ToolRun list = Json({"list"});
  const ToolRun get = Json({"get", hostile, "Key"});
  const ToolRun missing = Json({"get", hostile, "Other"});
  for (const ToolRun* run : {&list, &get, &missing}) {
    EXPECT_EQ(run->out.find('\x1b'), std::string::npos) << run->out;
    EXPECT_EQ(run->err.find('\x1b'), std::string::npos) << run->err;
    EXPECT_EQ(run->out.find('\x07'), std::string::npos) << run->out;
  }
  EXPECT_TRUE(
      Contains(list.out, escaped + "  Key  string  line one\\nline two\n"))
      << list.out;
  // One newline ends the header and one ends the row. A third would mean that the newline within
  // the value had broken the row in two.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2);
  EXPECT_EQ(get.out, "line one\\nline two\n");
  EXPECT_TRUE(Contains(missing.err, escaped)) << missing.err;
  // --json keeps the exact text.
  const rapidjson::Document json =
      ParseJson(Json({"get", "--json", hostile, "Key"}).out);
  EXPECT_EQ(std::string(json["category"].GetString()), hostile);

  const std::string digits(20000, '9');  // within a Windows command line
  const ToolRun huge = Json({"set", "--type", "int", "Units", "X", digits});
  EXPECT_EQ(huge.status, 2);
  // The message quotes the first 64 of the 20000 digits and gives the full length beside them,
  // which is how it stays below 300 bytes.
  EXPECT_TRUE(Contains(huge.err, "(20000 bytes)")) << huge.err.substr(0, 300);
  EXPECT_LT(huge.err.size(), 300u);
}

TEST_F(ToolTest, TheWritabilityProbeFollowsNoPlantedLinkAndLeavesNothing) {
  // This file is never made, so the links to it dangle. A probe that opened one of them for
  // writing would create the file through the link.
  const fs::path victim = dir_.File("victim");
  // Declared outside the #if so that it stays 0 where no links are made; the last check then
  // expects no probe name at all.
  int planted = 0;
#if !defined(_WIN32)
  // Links planted at the names a probe could have used before.
  for (; planted < 3; ++planted) {
    fs::create_symlink(victim, dir_.File("private.json.tessel-prefs-probe-" +
                                         std::to_string(planted)));
  }
#endif
  Ok({"set", "Units", "Name", "metre"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
  // The planted links are as they were, and no probe is left.
  int probes = 0;
  for (const std::string& name : Listing(dir_.path())) {
    if (Contains(name, "probe")) {
      ++probes;
      EXPECT_TRUE(fs::is_symlink(dir_.File(name))) << name;
    }
  }
  EXPECT_EQ(probes, planted);
}

#if !defined(_WIN32)
TEST_F(ToolTest, TheBadCopyOfALinkIsNamedBesideItsTarget) {
  fs::create_directory(dir_.File("real"));
  // private.json in the test folder becomes a link to this file. The text written to it is not
  // JSON, so a forced save has to keep a copy.
  const fs::path target = dir_.File("real") / "private.json";
  WriteBytes(target, "{bad");
  fs::create_symlink(target, PrivateFile());
  const ToolRun run = Json({"--force", "set", "Units", "Name", "metre"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Working on a temporary path leaves target itself unchanged, and += adds to the file name where
  // / would start a new path component.
  EXPECT_EQ(ReadBytes(fs::path(target) += ".bad"), "{bad");
  const std::string named = "'" + Utf8(target) + ".bad'";
  // Two messages name the copy, one for what saving will do and one for what it did. Both have to
  // give the path beside the target, where the copy really lands, and not one beside the link.
  EXPECT_TRUE(Contains(run.err, "saving keeps it as " + named)) << run.err;
  EXPECT_TRUE(Contains(run.err, "was kept as " + named)) << run.err;
}

TEST_F(ToolTest, AFileNameNearTheSystemsLimitIsWritable) {
  // 250 bytes leave room for the store's ".lock" beside the file, not for
  // a probe named after the file.
  const std::string name = std::string(245, 'p') + ".json";
  const std::vector<std::string> store = {"--private", Utf8(dir_.File(name)),
                                          "--shared", Utf8(SharedFile())};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), store.begin(), store.end());
    return RunTool(args);
  };
  // The name has 245 + 5 = 250 bytes, and 5 more for .lock make 255, a common limit for a file
  // name. A suffix such as .tessel-prefs-probe-0 has 21 bytes and would not fit.
  const ToolRun set = with({"set", "Units", "Name", "metre"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(with({"get", "Units", "Name"}).out, "metre\n");
  for (const std::string& entry : Listing(dir_.path())) {
    EXPECT_FALSE(Contains(entry, "probe")) << entry;
  }
}
#endif

#if !defined(_WIN32)
TEST_F(ToolTest, AFolderThatTakesNoFilesFailsBeforeEitherFileChanges) {
  Ok({"set", "Units", "Name", "metre"});
  const std::string shared_before = ReadBytes(SharedFile());
  // Nobody, root included, makes files in /proc.
  const ToolRun run =
      RunTool({"--private", "/proc/self/private.json", "--shared",
               Utf8(SharedFile()), "set", "Units", "Name", "inch"});
  // /proc/self exists, so the refusal comes from trying to make a file there and not from the
  // check for a missing folder. It has to come before the save, which would write the shared file
  // too.
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "cannot make files")) << run.err;
  EXPECT_EQ(ReadBytes(SharedFile()), shared_before);
}
#endif

#if !defined(_WIN32)
// The two options name one file, spelt differently (through a link to its
// folder, or a link to the other file), before that file exists: refused,
// as for one spelling, since the second save would replace the first.
TEST_F(ToolTest, TwoSpellingsOfOneFileThatDoesNotExistYetAreRefused) {
  fs::create_directory_symlink(dir_.path(), dir_.File("here"));
  // A relative link is resolved from the folder that holds it, so private.json leads to the
  // shared.json beside it, which does not exist yet.
  fs::create_symlink("shared.json", PrivateFile());
  const std::vector<std::string> privates = {
      Utf8(dir_.File("here/shared.json")), Utf8(PrivateFile())};
  for (const std::string& private_file : privates) {
    SCOPED_TRACE(private_file);
    // With no file at either path there is no file identity to compare, so the tool has to find
    // the match by following the links in the names.
    const ToolRun run =
        RunTool({"--private", private_file, "--shared", Utf8(SharedFile()),
                 "set", "Preferences", "AutoSave", "true"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, "the same file")) << run.err;
    EXPECT_FALSE(fs::exists(SharedFile()));
    // If a run did make the file, this clears it so that the next spelling also starts without
    // one. Removing a file that is not there is no error.
    fs::remove(SharedFile());
  }
}
#endif

TEST(ToolHelpTest, HelpExplainsEveryCommandWithAnExample) {
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"get", "set", "delete", "list", "level", "vector",
                              "dump", "watch", "help"}) {
    // The newline, two spaces and trailing space match the command's own entry in the list, since
    // a bare word such as get could turn up anywhere in the text.
    EXPECT_TRUE(Contains(help.out, std::string("\n  ") + command + " "))
        << command;
  }
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  // The forms help COMMAND and COMMAND --help both lead to the command's usage, and the vector row
  // shows that help also reaches a command inside another.
  const Case cases[] = {
      {{"help", "set"}, "Usage: tessel-prefs set"},
      {{"set", "--help"}, "Usage: tessel-prefs set"},
      {{"help", "vector", "get"}, "Usage: tessel-prefs vector get"},
      {{"help", "dump"}, "Usage: tessel-prefs dump"},
      {{"help", "watch"}, "Usage: tessel-prefs watch"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, c.usage)) << run.out;
    EXPECT_TRUE(Contains(run.out, "Example:")) << run.out;
  }
  EXPECT_EQ(RunTool({"help", "nope"}).status, 2);
  // help alone gives the tool's own help, as --help does.
  const ToolRun help_alone = RunTool({"help"});
  EXPECT_EQ(help_alone.status, 0);
  EXPECT_EQ(help_alone.out, help.out);

  const ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tessel-prefs ") +
                             TESSEL_PREFS_EXPECTED_VERSION + "\n");
}

}  // namespace
}  // namespace tool_testing
}  // namespace tessel
