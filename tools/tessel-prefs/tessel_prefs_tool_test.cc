// Runs the built tessel-prefs as a child process against preference files in
// a temporary folder, and checks what each command prints and the files it
// leaves.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/tessel-prefs/tool_test_support.h"

namespace tessel {
namespace tool_testing {
namespace {

// The cases share one store and run in order, so no two of them name the same category and key: a
// later set over a stored value would be held to the kind already there. Each value is checked
// three ways: as text from get, in its --json form, and as the member in the file itself.
TEST_F(ToolTest, SetStoresEachKindAtItsLevelAndGetPrintsItInBothForms) {
  struct Case {
    std::vector<std::string> set;  // after "set"
    std::string category, key;
    std::string text;    // get's output line
    std::string kind;    // get --json "kind"
    std::string stored;  // the file's member, as FileValue gives it
    bool shared;         // in the shared file at level 1, else private
  };
  // Without --type the text picks the kind: true gives bool, 5 and -7 give int, 2.50 gives double
  // and other text gives string. 99999999999 is a whole number too, but it is above the largest
  // 32-bit int, 2147483647, so it is stored as a double. With --type, the text 2 becomes the
  // double 2.0 and 5 the string 5.
  const Case cases[] = {
      {{"Preferences", "AutoSave", "true"},
       "Preferences",
       "AutoSave",
       "true",
       "bool",
       "bool:true",
       true},
      {{"Preferences", "AutoSaveFreq", "5"},
       "Preferences",
       "AutoSaveFreq",
       "5",
       "int",
       "int:5",
       true},
      {{"Units", "Offset", "-7"},
       "Units",
       "Offset",
       "-7",
       "int",
       "int:-7",
       false},
      {{"Units", "Scale", "2.50"},
       "Units",
       "Scale",
       "2.5",
       "double",
       "double:2.500000",
       false},
      {{"Units", "Big", "99999999999"},
       "Units",
       "Big",
       "99999999999.0",
       "double",
       "double:99999999999.000000",
       false},
      {{"--type", "double", "Units", "Ratio", "2"},
       "Units",
       "Ratio",
       "2.0",
       "double",
       "double:2.000000",
       false},
      {{"--type", "string", "Units", "Code", "5"},
       "Units",
       "Code",
       "5",
       "string",
       "string:5",
       false},
      {{"--type", "bool", "Units", "Snap", "false"},
       "Units",
       "Snap",
       "false",
       "bool",
       "bool:false",
       false},
      {{"Units", "Label", "grid \"fine\"\t\xC3\xBC"},
       "Units",
       "Label",
       "grid \"fine\"\\t\xC3\xBC",
       "string",
       "string:grid \"fine\"\t\xC3\xBC",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category + "/" + c.key);
    std::vector<std::string> set = {"set"};
    set.insert(set.end(), c.set.begin(), c.set.end());
    Ok(set);

    const ToolRun text = Json({"get", c.category, c.key});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, c.text + "\n");

    const ToolRun json = Json({"get", "--json", c.category, c.key});
    EXPECT_EQ(json.status, 0) << json.err;
    const rapidjson::Document d = ParseJson(json.out);
    ASSERT_TRUE(d.IsObject()) << json.out;
    EXPECT_STREQ(d["kind"].GetString(), c.kind.c_str());
    EXPECT_EQ(d["level"].GetInt(), c.shared ? 1 : 0);
    EXPECT_STREQ(d["category"].GetString(), c.category.c_str());
    // For a string, c.text holds the escaped form, so the exact value is compared with the stored
    // text instead. The Label case shows its tab as two characters in the text form but gives a
    // real tab here.
    if (c.kind == "string") {
      // --json gives the exact text; the text form escapes the tab.
      EXPECT_EQ("string:" + std::string(d["value"].GetString()), c.stored);
    } else if (c.kind == "bool") {
      EXPECT_EQ(d["value"].GetBool(), c.text == "true");
    } else if (c.kind == "int") {
      EXPECT_EQ(std::to_string(d["value"].GetInt()), c.text);
    } else {
      // RapidJSON reads 2 as an integer and 2.0 as a double, so the Ratio case passes only if the
      // tool writes the fraction of a whole number.
      EXPECT_TRUE(d["value"].IsDouble());
      EXPECT_EQ(d["value"].GetDouble(), std::stod(c.text));
    }

    const char* level =
        c.shared ? "Shared for All Computers" : "This Computer Only";
    EXPECT_EQ(FileValue(c.shared ? SharedFile() : PrivateFile(), level,
                        c.category.c_str(), c.key.c_str()),
              c.stored);
    // The other file must not have the key under its own level either, which shows that the value
    // was routed to one file and not written to both.
    EXPECT_EQ(
        FileValue(c.shared ? PrivateFile() : SharedFile(),
                  c.shared ? "This Computer Only" : "Shared for All Computers",
                  c.category.c_str(), c.key.c_str()),
        "<none>");
  }
}

// Exit status 1 means that the request was well formed but there is nothing to give: no value, or
// one of another kind. Standard output stays empty in both cases, so a script cannot take a
// message for a value.
TEST_F(ToolTest, GetOfNothingOrOfAnotherKindExitsWithOne) {
  Ok({"set", "Units", "Name", "metre"});
  const ToolRun missing = Json({"get", "Units", "Other"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(Contains(missing.err, "nothing is stored")) << missing.err;

  const ToolRun other_kind = Json({"get", "--type", "int", "Units", "Name"});
  EXPECT_EQ(other_kind.status, 1);
  EXPECT_EQ(other_kind.out, "");
  EXPECT_TRUE(Contains(other_kind.err, "string")) << other_kind.err;

  const ToolRun same_kind = Json({"get", "--type", "string", "Units", "Name"});
  EXPECT_EQ(same_kind.status, 0);
  EXPECT_EQ(same_kind.out, "metre\n");

  // get CATEGORY reads a string vector, which is of no kind --type names.
  Ok({"vector", "set", "Recent", "a.model", "b.model"});
  for (const char* kind : {"int", "double", "bool", "string"}) {
    const ToolRun vector = Json({"get", "--type", kind, "Recent"});
    EXPECT_EQ(vector.status, 1) << kind;
    EXPECT_EQ(vector.out, "") << kind;
    EXPECT_TRUE(Contains(vector.err, "string vector")) << vector.err;
  }
}

TEST_F(ToolTest, DeleteRemovesOnePreferenceOrAWholeCategoryAndSaves) {
  Ok({"set", "Units", "A", "1"});
  Ok({"set", "Units", "B", "2"});
  Ok({"set", "Preferences", "AutoSave", "true"});

  Ok({"delete", "Units", "A"});
  EXPECT_EQ(FileValue(PrivateFile(), "This Computer Only", "Units", "A"),
            "<none>");
  EXPECT_EQ(FileValue(PrivateFile(), "This Computer Only", "Units", "B"),
            "int:2");

  // With no KEY the whole category goes. Units is kept in the private file and AutoSave in the
  // shared one, so the two deletes cover both files.
  Ok({"delete", "Preferences"});
  EXPECT_EQ(Json({"get", "Preferences", "AutoSave"}).status, 1);
  EXPECT_EQ(FileValue(SharedFile(), "Shared for All Computers", "Preferences",
                      "AutoSave"),
            "<none>");

  // Nothing to remove: exit status 1 and no file changes.
  const std::string private_before = ReadBytes(PrivateFile());
  const std::string shared_before = ReadBytes(SharedFile());
  // The vectors are spelt out because nested brace lists give the loop no element type to deduce.
  // A was deleted above, so the first case repeats a delete; the second names a category that was
  // never stored.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"delete", "Units", "A"},
        std::vector<std::string>{"delete", "Nowhere"}}) {
    const ToolRun run = Json(args);
    EXPECT_EQ(run.status, 1) << args.back();
    EXPECT_FALSE(run.err.empty());
  }
  EXPECT_EQ(ReadBytes(PrivateFile()), private_before);
  EXPECT_EQ(ReadBytes(SharedFile()), shared_before);
}

TEST_F(ToolTest, ListShowsLevelCategoryKeyKindAndValue) {
  Ok({"set", "Preferences", "AutoSave", "true"});
  Ok({"set", "Units", "Name", "metre"});
  Ok({"set", "Units", "Scale", "0.5"});

  const ToolRun text = Json({"list"});
  EXPECT_EQ(text.status, 0) << text.err;
  // Rows follow the level, not the order of the sets: AutoSave was stored first but is at level 1
  // and comes last. Each column but the last is as wide as its longest cell plus two spaces, so
  // LEVEL takes 24 + 2 = 26 characters.
  EXPECT_EQ(text.out,
            "LEVEL                     CATEGORY     KEY       KIND    VALUE\n"
            "This Computer Only        Units        Name      string  metre\n"
            "This Computer Only        Units        Scale     double  0.5\n"
            "Shared for All Computers  Preferences  AutoSave  bool    true\n");

  const ToolRun json = Json({"list", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const rapidjson::Document d = ParseJson(json.out);
  ASSERT_TRUE(d.IsArray());
  ASSERT_EQ(d.Size(), 3u);
  EXPECT_EQ(d[2]["level"].GetInt(), 1);
  EXPECT_STREQ(d[2]["label"].GetString(), "Shared for All Computers");
  EXPECT_STREQ(d[2]["category"].GetString(), "Preferences");
  EXPECT_STREQ(d[2]["key"].GetString(), "AutoSave");
  EXPECT_STREQ(d[2]["kind"].GetString(), "bool");
  EXPECT_TRUE(d[2]["value"].GetBool());
  EXPECT_EQ(d[1]["value"].GetDouble(), 0.5);

  // One category, named in any letter case.
  const ToolRun units = Json({"list", "--json", "UNITS"});
  EXPECT_EQ(units.status, 0);
  EXPECT_EQ(ParseJson(units.out).Size(), 2u);
  // A category that is not there counts as a failed lookup: status 1, and not even the table's
  // header is printed.
  const ToolRun none = Json({"list", "Nowhere"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

TEST_F(ToolTest, LevelPrintsTheRoutedLevelWithOrWithoutFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // Names match the routing table in any letter case. A category that the table does not list
  // falls to level 0, which is kept in the private file.
  const Case cases[] = {
      {{"level", "Preferences", "AutoSave"}, "1 Shared for All Computers\n"},
      {{"level", "preferences", "AUTOSAVE"}, "1 Shared for All Computers\n"},
      {{"level", "Not A Listed Category", "Key"}, "0 This Computer Only\n"},
  };
  for (const Case& c : cases) {
    const ToolRun with_files = Json(c.args);
    EXPECT_EQ(with_files.status, 0) << with_files.err;
    EXPECT_EQ(with_files.out, c.text);
    const ToolRun no_files = RunTool(c.args);
    EXPECT_EQ(no_files.status, 0) << no_files.err;
    EXPECT_EQ(no_files.out, c.text);
  }
  const ToolRun json = Json({"level", "--json", "Preferences", "AutoSave"});
  const rapidjson::Document d = ParseJson(json.out);
  EXPECT_EQ(d["level"].GetInt(), 1);
  EXPECT_STREQ(d["label"].GetString(), "Shared for All Computers");
  EXPECT_STREQ(d["key"].GetString(), "AutoSave");
}

TEST_F(ToolTest, VectorSetReplacesTheCategoryAndVectorGetReadsIt) {
  // This key is no part of a vector. It has to be gone after vector set, or the category would
  // hold more than count, value0 and value1 and would no longer have exactly the keys of a string
  // vector.
  Ok({"set", "Recent Files", "Other", "1"});
  Ok({"vector", "set", "Recent Files", "a.model", "b c.model"});
  EXPECT_EQ(
      FileValue(PrivateFile(), "This Computer Only", "Recent Files", "count"),
      "int:2");
  EXPECT_EQ(
      FileValue(PrivateFile(), "This Computer Only", "Recent Files", "value1"),
      "string:b c.model");
  EXPECT_EQ(
      FileValue(PrivateFile(), "This Computer Only", "Recent Files", "Other"),
      "<none>");

  const ToolRun text = Json({"vector", "get", "Recent Files"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "a.model\nb c.model\n");
  const ToolRun json = Json({"vector", "get", "--json", "Recent Files"});
  EXPECT_EQ(json.out,
            "{\"category\":\"Recent Files\",\"values\":[\"a.model\","
            "\"b c.model\"]}\n");

  // Units was never stored, which is a failure. An empty vector would succeed with the same empty
  // output, so the status is what tells the two apart.
  const ToolRun none = Json({"vector", "get", "Units"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

TEST_F(ToolTest, DumpHoldsWhatBothFilesHold) {
  Ok({"set", "Preferences", "AutoSave", "true"});
  Ok({"set", "Units", "Scale", "0.5"});
  Ok({"vector", "set", "Recent Files", "a.model"});

  // Without --raw the vector is one array.
  const rapidjson::Document plain = ParseJson(Json({"dump"}).out);
  ASSERT_TRUE(plain["This Computer Only"]["Recent Files"].IsArray());
  EXPECT_STREQ(plain["This Computer Only"]["Recent Files"][0].GetString(),
               "a.model");

  // --raw keeps the keys count and value0 as the file has them, so the dump can be compared with
  // the files member by member. The array form above would differ.
  const ToolRun run = Json({"dump", "--raw"});
  ASSERT_EQ(run.status, 0) << run.err;
  const rapidjson::Document dump = ParseJson(run.out);
  const rapidjson::Document shared = ParseJson(ReadBytes(SharedFile()));
  const rapidjson::Document priv = ParseJson(ReadBytes(PrivateFile()));
  ASSERT_TRUE(dump.IsObject());
  EXPECT_EQ(dump.MemberCount(), 8u);  // seven levels and the timestamp
  // RapidJSON compares objects by member name, whatever the order, so the dump need not list its
  // members as the file does.
  EXPECT_TRUE(dump["This Computer Only"] == priv["This Computer Only"]);
  // (windows.h makes GetObject a macro: iterate by hand.)
  for (auto member = shared.MemberBegin(); member != shared.MemberEnd();
       ++member) {
    SCOPED_TRACE(member->name.GetString());
    // HasMember goes first because RapidJSON's operator[] must not be given a name that is
    // missing.
    ASSERT_TRUE(dump.HasMember(member->name));
    EXPECT_TRUE(dump[member->name] == member->value);
  }
}

}  // namespace
}  // namespace tool_testing
}  // namespace tessel
