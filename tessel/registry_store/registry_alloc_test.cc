// The registry store and its helper when memory runs out: this program
// replaces the global operator new with one that can fail the Nth
// allocation, so that each allocation of a call is made to fail in turn. No
// exception may leave a public call or the store's destructor.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tessel/registry_store/preferences_registry.h"
#include "tessel/registry_store/registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/failing_allocator.h"

namespace tessel {
namespace prefs {
namespace {

using testing::AllocationsThatEscape;
using testing::fail_countdown;
using utils::Registry;
using Store = utils::Singleton<PreferencesRegistry>;

const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

class RegistryAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PreferencesRegistry::SetWriteImmediately(true);
    Store::Destroy();
  }
  void TearDown() override {
    fail_countdown = -1;
    PreferencesRegistry::SetWriteImmediately(true);
    Store::Destroy();
  }

  IPreferences& Open(bool write_immediately) {
    PreferencesRegistry::SetWriteImmediately(write_immediately);
    PreferencesRegistry::SetPath(path_.text());
    return Store::Get();
  }

  testing::TestKeyPath path_;
};

TEST_F(RegistryAllocationTest, NoCallLetsAnAllocationFailureOut) {
  IPreferences& store = Open(true);
  // Every argument is made before allocations start failing, so that each
  // failure happens inside the library. The names are longer than a string
  // holds without allocating.
  const tessel_ustring category = "A Category Of Settings";
  const tessel_ustring text_key = "a text setting";
  const tessel_ustring int_key = "an integer setting";
  const tessel_ustring missing = "a setting that is missing";
  const tessel_ustring bytes_key = "some bytes of a setting";
  const tessel_ustring fallback = "the default text of a read";
  const tessel_ustring value = "the text written to the registry";
  const std::string bytes = "bytes of a binary value";
  ASSERT_TRUE(store.WriteString(category, text_key, value));
  ASSERT_TRUE(store.WriteBinary(category, bytes_key, bytes));
  const tessel_ustring full_path = path_.text();
  const tessel_ustring category_path(path_.Utf8() + "\\" + category.ToUtf8());
  std::vector<tessel_ustring> names;
  std::vector<Registry::ValueEntry> values;
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"WriteInt", [&] { store.WriteInt(category, int_key, 5); }},
      {"WriteString", [&] { store.WriteString(category, text_key, value); }},
      {"WriteDouble", [&] { store.WriteDouble(category, int_key, 0.5); }},
      {"ReadInt", [&] { store.ReadInt(category, missing, 7); }},
      {"ReadString", [&] { store.ReadString(category, missing, fallback); }},
      {"ReadDouble", [&] { store.ReadDouble(category, missing, 0.5); }},
      {"ReadVariant", [&] { store.ReadVariant(category, text_key); }},
      {"WriteBinary", [&] { store.WriteBinary(category, bytes_key, bytes); }},
      {"ReadBinary", [&] { store.ReadBinary(category, bytes_key, bytes); }},
      {"IsPreferenceSet", [&] { store.IsPreferenceSet(category, text_key); }},
      {"CategoryExists", [&] { store.CategoryExists(category); }},
      {"DeletePreference", [&] { store.DeletePreference(category, missing); }},
      {"DeleteCategory", [&] { store.DeleteCategory(missing); }},
      {"Synchronize", [&] { store.Synchronize(); }},
      {"GetPath", [] { PreferencesRegistry::GetPath(); }},
      {"PathExists", [] { PreferencesRegistry::PathExists(); }},
      {"SetPath", [&] { PreferencesRegistry::SetPath(full_path); }},
      {"Registry::LoadStringW",
       [&] {
         Registry::LoadStringW(Registry::kCurrentUser, full_path, category,
                               text_key, fallback);
       }},
      {"Registry::ListValues",
       [&] {
         Registry::ListValues(Registry::kCurrentUser, category_path, &values);
       }},
      {"Registry::ListSubKeys",
       [&] {
         Registry::ListSubKeys(Registry::kCurrentUser, full_path, &names);
       }},
      {"Registry::FailureText", [] { Registry::FailureText(4242); }},
  };
  for (const auto& call : calls) {
    EXPECT_EQ(AllocationsThatEscape(call.call), "")
        << call.name << ": the failing allocations after which an exception "
        << "left the call";
  }
  // The store still works, at its path.
  EXPECT_EQ(PreferencesRegistry::GetPath().ToUtf8(), path_.Utf8());
  EXPECT_EQ(store.ReadString(category, text_key, fallback).ToUtf8(),
            value.ToUtf8());
}

// A load that ran out of memory gives its default and says why.
TEST_F(RegistryAllocationTest, RunningOutOfMemoryIsTheLastFailure) {
  const tessel_ustring category = "A Category Of Settings";
  const tessel_ustring key = "a text setting";
  const tessel_ustring fallback = "the default text of a read";
  ASSERT_TRUE(Open(true).WriteString(category, key, "the stored text"));
  const tessel_ustring path = path_.text();
  int failed_loads = 0;
  for (long long n = 0;; ++n) {
    Registry::ClearLastFailure();
    fail_countdown = n;
    const tessel_ustring read = Registry::LoadStringW(
        Registry::kCurrentUser, path, category, key, fallback);
    const bool reached = fail_countdown < 0;
    fail_countdown = -1;
    if (!reached) {
      EXPECT_EQ(read.ToUtf8(), "the stored text");
      break;
    }
    if (read.ToUtf8() != "the stored text") {
      ++failed_loads;
      EXPECT_EQ(Registry::FailureText(Registry::LastFailure()), "out of memory")
          << "allocation " << n;
    }
  }
  EXPECT_GT(failed_loads, 0);
}

// In deferred mode the destructor saves the cache: running out of memory
// there must leave the process running (an exception would end it), and a
// destructor with memory enough saves everything.
TEST_F(RegistryAllocationTest, TheSavingDestructorSurvivesAnAllocationFailure) {
  const tessel_ustring category = "A Category Of Settings";
  const tessel_ustring key = "an integer setting";
  for (long long n = 0;; ++n) {
    Open(false).WriteInt(category, key, static_cast<int>(n));
    fail_countdown = n;
    Store::Destroy();
    const bool reached = fail_countdown < 0;
    fail_countdown = -1;
    if (!reached) {
      EXPECT_EQ(Registry::LoadInt(Registry::kCurrentUser, path_.text(),
                                  category, key, -1),
                static_cast<int>(n));
      break;
    }
  }
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
