// The entry points when memory runs out: this program replaces the global
// operator new with one that can fail the Nth allocation, so that each
// allocation that an entry point makes on a store that already exists is
// made to fail in turn. No exception may leave the call, and a path that
// could not be compared is never taken for a changed one.
#include <gtest/gtest.h>

#include <functional>

#include "tessel/api/entry_points.h"
#include "tessel/registry_store/preferences_registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/failing_allocator.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace prefs {
namespace {

using testing::AllocationsThatEscape;
using testing::fail_countdown;
using testing::PathText;
using testing::TempDir;

const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

class EntryPointAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Long enough that no copy of a path fits a string's inline buffer.
    private_path_ = PathText(dir_.File("private preferences file.json"));
    shared_path_ = PathText(dir_.File("shared preferences file.json"));
    SetPaths(private_path_, shared_path_);
    SetSavePrefsFlag(false, false);
  }
  void TearDown() override {
    fail_countdown = -1;
    Destroy();
  }

  TempDir dir_;
  tessel_ustring private_path_;
  tessel_ustring shared_path_;
};

TEST_F(EntryPointAllocationTest, JsonModeCalls) {
  const tessel_ustring other_private =
      PathText(dir_.File("another private preferences file.json"));
  // A change not yet saved, which reloading the same paths would lose.
  ASSERT_TRUE(Get().WriteInt("Units", "Zoom", 150));
  EXPECT_EQ(
      AllocationsThatEscape([&] { SetPaths(private_path_, shared_path_); }),
      "");
  EXPECT_EQ(Get().ReadInt("Units", "Zoom", -1), 150);
  EXPECT_EQ(AllocationsThatEscape([&] {
              SetPaths(other_private, shared_path_);
              SetPaths(private_path_, shared_path_);
            }),
            "");
  EXPECT_EQ(AllocationsThatEscape([] { PreferencesExist(); }), "");
  EXPECT_EQ(AllocationsThatEscape([] { SetSavePrefsFlag(false, false); }), "");
}

TEST_F(EntryPointAllocationTest, RegistryModeCalls) {
  const testing::TestKeyPath key_path;
  const tessel_ustring longer_key_path(key_path.Utf8() +
                                       "\\A Longer Key Path Than The First");
  SetPath(key_path.text());
  EXPECT_EQ(AllocationsThatEscape([&] {
              SetPath(longer_key_path);
              SetPath(key_path.text());
            }),
            "");
  EXPECT_EQ(PreferencesRegistry::GetPath().ToUtf8(), key_path.Utf8());
  EXPECT_EQ(AllocationsThatEscape([] { PreferencesExist(); }), "");
  SetPaths(private_path_, shared_path_);
}

// Without a store, each call creates one: no memory for it leaves nothing
// made and lets nothing out (Get alone may throw).
TEST_F(EntryPointAllocationTest, CallsThatCreateTheStore) {
  const testing::TestKeyPath key_path;
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"SetPaths",
       [&] {
         Destroy();
         SetPaths(private_path_, shared_path_);
       }},
      {"PreferencesExist",
       [] {
         Destroy();
         PreferencesExist();
       }},
      {"SetSavePrefsFlag",
       [] {
         Destroy();
         SetSavePrefsFlag(false, false);
       }},
      {"GetSavePrefsFlag",
       [] {
         Destroy();
         GetSavePrefsFlag();
       }},
      {"SetPath",
       [&] {
         utils::Singleton<PreferencesRegistry>::Destroy();
         SetPath(key_path.text());
       }},
  };
  for (const auto& call : calls) {
    EXPECT_EQ(AllocationsThatEscape(call.call), "") << call.name;
    SetPaths(private_path_, shared_path_);
    SetSavePrefsFlag(false, false);
  }
  // With memory, SetPath selected the registry at its path.
  SetPath(key_path.text());
  EXPECT_EQ(PreferencesRegistry::GetPath().ToUtf8(), key_path.Utf8());
  SetPaths(private_path_, shared_path_);
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
