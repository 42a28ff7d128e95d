// The JSON store under memory exhaustion and against hostile file shapes:
// this program replaces the global operator new with one that can fail the
// Nth allocation and that counts the bytes in use, so that every failure
// path is reached and a load's memory is measured, not timed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "tessel/json_store/json_common.h"
#include "tessel/testing/failing_allocator.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace prefs {
namespace {

using testing::bytes_in_use;
using testing::fail_countdown;
using testing::PathText;
using testing::peak_bytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Everything a host can see of a store's content, as text. The levels are
// copied, which leaves a level that a load kept in its file's text there: the
// operations then meet the store in the form a load leaves it in.
std::string Snapshot(JsonCommon& store) {
  std::string text = store.IsDirty() ? "dirty\n" : "clean\n";
  for (int level = 0; level < kShareLevelCount; ++level) {
    for (const auto& [category, keys] :
         store.CopyLevelValues(static_cast<EShareLevel>(level))) {
      for (const auto& [key, value] : keys) {
        text += std::to_string(level) + " " + category.ToUtf8() + "/" +
                key.ToUtf8() + " " + std::to_string(value.GetType()) + " ";
        if (value.GetType() == utils::kString) {
          text += value.GetString().ToUtf8();
        } else if (value.GetType() == utils::kInt32) {
          text += std::to_string(value.ToInt32());
        }
        text += "\n";
      }
    }
  }
  // What lookups find, for every pair that the cases write or remove.
  const char* const probes[][2] = {
      {"Units", "Zoom"},          {"units", "NAME"},
      {"Units", "Extra"},         {"New", "key"},
      {"Recent Files", "count"},  {"recent files", "Value0"},
      {"Recent Files", "value2"}, {"Box.dictionary", "w"},
      {"Box.dictionary", "h"},    {"Preferences", "AutoSave"},
  };
  for (const auto& probe : probes) {
    text += store.IsPreferenceSet(probe[0], probe[1]) ? "set " : "unset ";
  }
  // The routing, through a pair that the share-level table lists.
  text += std::to_string(store.GetLevel("Preferences", "AutoSave"));
  return text;
}

class AllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_file_ = dir_.File("private.json");
    shared_file_ = dir_.File("shared.json");
  }
  void TearDown() override { fail_countdown = -1; }

  void SeedFiles() {
    WriteBytes(private_file_,
               "{\"This Computer Only\": {\"Units\": {\"Zoom\": 100, \"Name\":"
               " \"mm\"}, \"Recent Files\": {\"count\": 2, \"value0\": \"a\","
               " \"value1\": \"b\"}, \"Box.dictionary\": {\"w\": 1}}}");
    WriteBytes(shared_file_,
               "{\"Shared for All Computers\": {\"Preferences\": {"
               "\"AutoSave\": true}}, \"timestamp\": 5}");
  }

  std::unique_ptr<JsonCommon> Store() {
    auto store = std::make_unique<JsonCommon>();
    store->SetFilePaths(PathText(private_file_), PathText(shared_file_));
    store->SetSavePrefsFlag(false, false);
    return store;
  }

  TempDir dir_;
  std::filesystem::path private_file_;
  std::filesystem::path shared_file_;
};

// Each operation, with the Nth allocation failing for every N until one run
// needs no more than N allocations: after a failed run the store is exactly
// as it was; after a run that succeeded it is as after an undisturbed run.
TEST_F(AllocationTest, AFailedOperationLeavesTheStoreAsItWas) {
  struct Case {
    const char* name;
    std::function<void(JsonCommon&)> operation;
  };
  // The arguments are made before the allocations are counted down: only
  // the store's own allocations fail.
  const tessel_ustring units = "Units", zoom = "Zoom", name = "Name",
                       fresh = "New", key = "key", text = "a long value text",
                       recent = "Recent Files", box_name = "Box";
  const IPreferences::StringVector vector = {"one", "two", "three"};
  utils::Dictionary box;
  box.SetValue("h", utils::Variant(2));
  box.SetValue("d", utils::Variant(3));
  const Case cases[] = {
      {"load", [](JsonCommon& s) { s.LoadPreferences(); }},
      {"write a new category",
       [&](JsonCommon& s) { s.WriteString(fresh, key, text); }},
      {"overwrite", [&](JsonCommon& s) { s.WriteInt(units, zoom, 7); }},
      {"delete a pair",
       [&](JsonCommon& s) { s.DeletePreference(units, zoom); }},
      {"delete a category", [&](JsonCommon& s) { s.DeleteCategory(units); }},
      {"remove all but one",
       [&](JsonCommon& s) { s.RemoveAllPreferencesExcept(units, name); }},
      {"string vector",
       [&](JsonCommon& s) { s.WriteStringVector(recent, vector); }},
      {"dictionary", [&](JsonCommon& s) { s.WriteDictionary(box_name, box); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedFiles();
    // The store holds a change of its own and routes by a loaded level map.
    auto expected_store = Store();
    expected_store->LoadPreferences();
    expected_store->WriteInt("Units", "Extra", 1);
    c.operation(*expected_store);
    const std::string expected = Snapshot(*expected_store);
    bool completed = false;
    for (long long n = 0; !completed && n < 100000; ++n) {
      auto store = Store();
      store->LoadPreferences();
      store->WriteInt("Units", "Extra", 1);
      const std::string before = Snapshot(*store);
      fail_countdown = n;
      try {
        c.operation(*store);
      } catch (...) {
        fail_countdown = -1;
        FAIL() << "an exception left the call at allocation " << n;
      }
      completed = fail_countdown >= 0;  // the Nth allocation never came
      fail_countdown = -1;
      const std::string after = Snapshot(*store);
      if (after != before) {
        ASSERT_EQ(after, expected) << "allocation " << n;
      } else if (completed) {
        EXPECT_EQ(after, expected);
      }
    }
    EXPECT_TRUE(completed);
  }
}

// A save that fails midway loses nothing: each file holds either its old
// content or the merged one, and the store stays dirty until both saved.
TEST_F(AllocationTest, AFailedMergingSaveLeavesBothChangesToTheNextSave) {
  bool completed = false;
  for (long long n = 0; !completed && n < 100000; ++n) {
    SeedFiles();
    auto store = Store();
    store->LoadPreferences();
    store->WriteInt("Units", "Zoom", 150);
    store->WriteBool("Preferences", "AutoSave", false);
    {
      auto other = Store();
      other->LoadPreferences();
      other->WriteInt("Units", "Grid", 2);
      other->SavePreferences();
    }
    fail_countdown = n;
    store->SavePreferences();
    completed = fail_countdown >= 0;
    fail_countdown = -1;
    const bool saved =
        store->GetPrivateFileStatus().save == FileSaveResult::kSaved &&
        store->GetSharedFileStatus().save == FileSaveResult::kSaved;
    ASSERT_EQ(store->IsDirty(), !saved) << "allocation " << n;
    store->SavePreferences();
    ASSERT_FALSE(store->IsDirty()) << "allocation " << n;
    auto reloaded = Store();
    reloaded->LoadPreferences();
    ASSERT_EQ(reloaded->ReadInt("Units", "Zoom", 0), 150) << "allocation " << n;
    ASSERT_EQ(reloaded->ReadInt("Units", "Grid", 0), 2) << "allocation " << n;
    ASSERT_FALSE(reloaded->ReadBool("Preferences", "AutoSave", true))
        << "allocation " << n;
  }
  EXPECT_TRUE(completed);
}

TEST_F(AllocationTest, DestroyingADirtyStoreWithoutMemoryDoesNotThrow) {
  bool completed = false;
  for (long long n = 0; !completed && n < 100000; ++n) {
    SeedFiles();
    auto store = Store();
    store->LoadPreferences();
    store->WriteInt("Units", "Zoom", 150);
    store->SetSavePrefsFlag(true, false);
    fail_countdown = n;
    store.reset();  // saves; a throw here would terminate the program
    completed = fail_countdown >= 0;
    fail_countdown = -1;
  }
  EXPECT_TRUE(completed);
  auto reloaded = Store();
  reloaded->LoadPreferences();
  EXPECT_EQ(reloaded->ReadInt("Units", "Zoom", 0), 150);
}

// Peak bytes in use while a store loads files of one shape, beyond what
// loading two empty files takes.
std::size_t LoadPeak(JsonCommon& store) {
  bytes_in_use = 0;
  peak_bytes = 0;
  store.LoadPreferences();
  return peak_bytes;
}

TEST_F(AllocationTest, ALoadsMemoryIsBoundedByTheFileSizeWhateverItsShape) {
  constexpr std::size_t kSize = 2 << 20;
  const std::string open = "{\"This Computer Only\": {\"C\": {\"k\": ";
  struct Shape {
    const char* name;
    std::string text;
    std::size_t levels;  // containers nested beyond the depth limit
  };
  std::string plain = "{\"This Computer Only\": {\"C\": {";
  for (int i = 0; plain.size() < kSize; ++i) {
    plain += "\"k" + std::to_string(i) + "\": 1, ";
  }
  plain += "\"end\": 0}}}";
  const std::size_t depth = kSize / 2;
  const std::size_t object_depth = kSize / 6;
  const Shape shapes[] = {
      {"plain keys", plain, 0},
      {"deep arrays",
       open + std::string(depth, '[') + std::string(depth, ']') + "}}}", depth},
      {"unclosed arrays", open + std::string(kSize, '['), kSize},
      {"deep objects",
       [&] {
         std::string text = open;
         for (std::size_t i = 0; i < object_depth; ++i) text += "{\"a\": ";
         text += "0";
         for (std::size_t i = 0; i < object_depth; ++i) text += "}";
         return text + "}}}";
       }(),
       object_depth},
  };
  WriteBytes(shared_file_, "{}");
  WriteBytes(private_file_, "{}");
  auto empty = Store();
  const std::size_t baseline = LoadPeak(*empty);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    WriteBytes(private_file_, shape.text);
    auto store = Store();
    const std::size_t peak = LoadPeak(*store);
    const std::size_t used = peak > baseline ? peak - baseline : 0;
    if (shape.levels == 0) {
      // A map entry and a value for every 9 bytes or so: the costliest shape
      // per byte.
      EXPECT_LE(used, 16 * shape.text.size()) << used << " bytes";
      continue;
    }
    // Nesting past the depth limit is dropped as it is read. What remains is
    // the file's bytes and the parser's own stack of open containers: 8
    // bytes each, and up to 2.5 times that while the stack grows. Building
    // the skipped values would add at least 16 bytes for each.
    EXPECT_LE(used, shape.text.size() + 20 * shape.levels + (1 << 20))
        << used << " bytes";
  }
}

// The host's SetValue allocates too: running out of memory there ends the
// read with false, not with an exception.
TEST_F(AllocationTest, ReadDictionaryLetsNoExceptionOut) {
  JsonCommon store;
  store.WriteInt("Box.dictionary", "width of the box", 1);
  store.WriteInt("Box.dictionary", "height of the box", 2);
  const tessel_ustring name = "Box";
  EXPECT_EQ(testing::AllocationsThatEscape([&] {
              utils::Dictionary dictionary;
              store.ReadDictionary(name, dictionary);
            }),
            "");
}

// A subclass that keeps the library's WriteVariant: a part that ran out of
// memory fails its composite write, which never reports success with a part
// missing (and a string vector is then put back whole).
class OtherClassStore : public JsonCommon {
 public:
  bool CategoryExists(const tessel_ustring& category) override {
    return JsonCommon::CategoryExists(category);
  }
};

TEST_F(AllocationTest, ASubclassesCompositeWriteNeverSucceedsWithAPartMissing) {
  const tessel_ustring recent = "Recent Files", box_name = "Box";
  const tessel_ustring box_category = "Box.dictionary";
  const IPreferences::StringVector old_vector = {"the old element"};
  const IPreferences::StringVector vector = {"one element", "two elements",
                                             "three elements"};
  utils::Dictionary box;
  box.SetValue("height of the box", utils::Variant(2));
  box.SetValue("depth of the box", utils::Variant(3));
  bool completed = false;
  for (long long n = 0; !completed && n < 10000; ++n) {
    OtherClassStore store;
    store.WriteStringVector(recent, old_vector);
    fail_countdown = n;
    const bool vector_written = store.WriteStringVector(recent, vector);
    const bool box_written = store.WriteDictionary(box_name, box);
    completed = fail_countdown >= 0;
    fail_countdown = -1;
    IPreferences::StringVector out;
    ASSERT_TRUE(store.ReadStringVector(recent, out)) << "allocation " << n;
    EXPECT_EQ(out, vector_written ? vector : old_vector) << "allocation " << n;
    if (box_written) {
      EXPECT_EQ(store.ReadInt(box_category, "height of the box", 0), 2);
      EXPECT_EQ(store.ReadInt(box_category, "depth of the box", 0), 3);
    }
  }
  EXPECT_TRUE(completed);
}

// Switching files runs out of memory at any point: the store stays on the
// old files with their content, or is on the new ones with theirs, and a
// save never writes one's content into the other.
TEST_F(AllocationTest, OpenFilesThatRunsOutOfMemoryMixesNoFiles) {
  const auto private_text = [](int zoom) {
    return "{\"This Computer Only\": {\"Units\": {\"Zoom\": " +
           std::to_string(zoom) + "}}}";
  };
  const tessel_ustring a_private = PathText(dir_.File("a private file.json"));
  const tessel_ustring a_shared = PathText(dir_.File("a shared file.json"));
  const tessel_ustring b_private = PathText(dir_.File("b private file.json"));
  const tessel_ustring b_shared = PathText(dir_.File("b shared file.json"));
  bool completed = false;
  for (long long n = 0; !completed && n < 10000; ++n) {
    WriteBytes(dir_.File("a private file.json"), private_text(1));
    WriteBytes(dir_.File("b private file.json"), private_text(2));
    WriteBytes(dir_.File("a shared file.json"), "{}");
    WriteBytes(dir_.File("b shared file.json"), "{}");
    JsonCommon store;
    store.SetSavePrefsFlag(false, false);
    store.OpenFiles(a_private, a_shared);
    fail_countdown = n;
    store.OpenFiles(b_private, b_shared);
    completed = fail_countdown >= 0;
    fail_countdown = -1;
    const bool moved = store.GetPrivatePath() == b_private;
    EXPECT_EQ(store.ReadInt("Units", "Zoom", 0), moved ? 2 : 1)
        << "allocation " << n;
    store.SavePreferences();
    EXPECT_EQ(ReadBytes(dir_.File("b private file.json")).find("\"Zoom\": 1"),
              std::string::npos)
        << "allocation " << n;
    EXPECT_EQ(ReadBytes(dir_.File("a private file.json")).find("\"Zoom\": 2"),
              std::string::npos)
        << "allocation " << n;
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
