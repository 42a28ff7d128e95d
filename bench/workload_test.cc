// The benchmark workload must be what it claims to be, or the benchmarks
// measure something else: the files are byte for byte what the store itself
// writes for their content, the read probes find what the rows expect, and
// the mix of values is the one described in workload.h.
#include "bench/workload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bench/bench_files.h"
#include "tessel/json_store/json_common.h"
#include "tessel/prefs.h"

namespace tessel {
namespace bench {
namespace {

using prefs::JsonCommon;

// A file that cannot be opened reads as an empty text, which then shows up as a difference at byte
// 0.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text with the value of its "timestamp" member cut out.
std::string WithoutTimestamp(const std::string& text) {
  // Includes the space that the pretty writer puts after the colon; a text without this member is
  // returned unchanged.
  const std::string member = "\"timestamp\": ";
  const std::size_t at = text.find(member);
  if (at == std::string::npos) return text;
  const std::size_t value = at + member.size();
  std::size_t end = value;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // Only the digits go. The member's name and place remain, so a timestamp that is absent or
  // misplaced still fails the comparison.
  return text.substr(0, value) + text.substr(end);
}

// Empty when the texts are equal, else where they first differ, with a few
// bytes of each around that place.
std::string Difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  // When one text is the beginning of the other, this stops at the end of the shorter one.
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  // A difference at byte 200 shows bytes 120 to 279. The start is never beyond the end of either
  // text, as substr requires.
  const std::size_t from = at < 80 ? 0 : at - 80;
  return "at byte " + std::to_string(at) + ":\n---- written\n" +
         actual.substr(from, 160) + "\n---- expected\n" +
         expected.substr(from, 160);
}

// Holds no state: each test builds the workload of its size itself.
class WorkloadTest : public ::testing::TestWithParam<WorkloadSize> {};

TEST_P(WorkloadTest, FilesAreWhatTheStoreWritesAndProbesLandWhereExpected) {
  TempFolder folder("tessel-workload-test");
  const auto files = MakeWorkloadFiles(folder.path(), GetParam());
  const Workload& workload = files->workload;

  JsonCommon store;
  store.SetSavePrefsFlag(false, false);
  store.SetFilePaths(files->private_path_text, files->shared_path_text);
  store.LoadPreferences();
  // Stops here on failure, because the checks below would only repeat that the store is empty.
  ASSERT_EQ(store.GetPrivateFileStatus().load, prefs::FileLoadResult::kLoaded);
  ASSERT_EQ(store.GetSharedFileStatus().load, prefs::FileLoadResult::kLoaded);

  for (int level = 0; level < 3; ++level) {
    // Equal counts show that loading neither dropped entries nor merged keys that the store
    // considers equal.
    std::size_t entries = 0;
    for (const auto& category :
         store.GetLevelValues(static_cast<prefs::EShareLevel>(level))) {
      entries += category.second.size();
    }
    std::size_t expected = 0;
    for (const auto& category : workload.levels[level]) {
      expected += category.second.size();
    }
    EXPECT_EQ(entries, expected) << "level " << level;
  }

  // Saving to other paths keeps the input files as they were and ensures that the bytes read back
  // come from this save.
  const std::string saved = folder.MakeSubfolder("saved");
  store.SetFilePaths(tessel_ustring(saved + "/private.json"),
                     tessel_ustring(saved + "/shared.json"));
  store.SavePreferences();
  // The private text has no timestamp and is compared whole; the shared one differs by the time of
  // saving.
  EXPECT_EQ(Difference(ReadAll(saved + "/private.json"), workload.private_text),
            "");
  EXPECT_EQ(Difference(WithoutTimestamp(ReadAll(saved + "/shared.json")),
                       WithoutTimestamp(workload.shared_text)),
            "");

  // In the order of StoredValue::Kind, which also indexes Workload::existing.
  static const utils::EVariantType kTypes[] = {utils::kInt32, utils::kBool,
                                               utils::kDouble, utils::kString};
  std::size_t recased = 0;
  std::size_t probes = 0;
  for (int kind = 0; kind < 4; ++kind) {
    ASSERT_FALSE(workload.existing[kind].empty()) << "kind " << kind;
    for (const PairName& probe : workload.existing[kind]) {
      // The read goes through the store's routing, so a pair stored in a level that the routing
      // does not consult would come back as kEmpty.
      EXPECT_EQ(store.ReadVariant(probe.category, probe.key).GetType(),
                kTypes[kind])
          << probe.category.ToUtf8() << " / " << probe.key.ToUtf8();
      ++probes;
      bool stored_as_named = false;
      for (const CategoryValues& level : workload.levels) {
        const auto it = level.find(probe.category);
        // The map's lookup ignores case, so the spelling has to be compared separately to tell a
        // recased probe from an exact one.
        if (it == level.end() || it->first != probe.category) continue;
        const auto key = it->second.find(probe.key);
        if (key != it->second.end() && key->first == probe.key) {
          stored_as_named = true;
        }
      }
      if (!stored_as_named) ++recased;
    }
  }
  // About half of the reads name their pair in another letter case.
  EXPECT_GT(recased * 10, probes * 3);
  // Whole-number form of a share between 30% and 70%: of 100 probes, 31 to 69 may be recased.
  EXPECT_LT(recased * 10, probes * 7);

  for (const PairName& probe : workload.missing) {
    EXPECT_EQ(store.ReadVariant(probe.category, probe.key).GetType(),
              utils::kEmpty)
        << probe.category.ToUtf8() << " / " << probe.key.ToUtf8();
  }
  for (const PairName& pair : workload.fresh) {
    // The key must be new while its category already exists, otherwise a write benchmark would
    // measure an overwrite or the creation of a category.
    EXPECT_FALSE(store.IsPreferenceSet(pair.category, pair.key));
    EXPECT_TRUE(store.CategoryExists(pair.category));
  }
}

TEST_P(WorkloadTest, MixMatchesTheDescription) {
  const Workload workload = MakeWorkload(GetParam());
  const double n = static_cast<double>(workload.preference_count);
  // The category counts 15, 150 and 5000 times about 20 keys. The tolerance of a quarter allows
  // 225 to 375 entries for the small size.
  const double target = GetParam() == WorkloadSize::kSmall     ? 300
                        : GetParam() == WorkloadSize::kTypical ? 3000
                                                               : 100000;
  EXPECT_GT(n, target * 0.75);
  EXPECT_LT(n, target * 1.25);
  if (GetParam() == WorkloadSize::kSmall) return;  // too few for shares
  // These add up to 0.95, because entries of string vectors are left out of count_by_kind and
  // checked on their own below.
  const double shares[] = {0.40, 0.20, 0.15, 0.20};
  for (int kind = 0; kind < 4; ++kind) {
    EXPECT_NEAR(static_cast<double>(workload.count_by_kind[kind]) / n,
                shares[kind], 0.05)
        << "kind " << kind;
  }
  EXPECT_NEAR(static_cast<double>(workload.vector_entries) / n, 0.05, 0.03);
  std::size_t categories = 0;
  for (const CategoryValues& level : workload.levels) {
    categories += level.size();
  }
  EXPECT_NEAR(n / static_cast<double>(categories), 20.0, 4.0);
  // Only the large size has enough categories for these tolerances: a 10% share of 150 categories
  // scatters by about 2.4 points, of 5000 by about 0.4.
  if (GetParam() == WorkloadSize::kLarge) {
    EXPECT_GT(workload.private_text.size() + workload.shared_text.size(),
              3u << 20);
    EXPECT_NEAR(static_cast<double>(workload.levels[1].size()) /
                    static_cast<double>(categories),
                0.10, 0.02);
    EXPECT_NEAR(static_cast<double>(workload.levels[2].size()) /
                    static_cast<double>(categories),
                0.05, 0.02);
  }
}

TEST(WorkloadDeterminism, SameSizeGivesSameBytes) {
  const Workload first = MakeWorkload(WorkloadSize::kTypical);
  const Workload second = MakeWorkload(WorkloadSize::kTypical);
  EXPECT_EQ(first.private_text, second.private_text);
  EXPECT_EQ(first.shared_text, second.shared_text);
  // Guards against a size that is ignored, which the two comparisons above would not notice.
  EXPECT_NE(first.private_text,
            MakeWorkload(WorkloadSize::kSmall).private_text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WorkloadTest,
                         ::testing::Values(WorkloadSize::kSmall,
                                           WorkloadSize::kTypical,
                                           WorkloadSize::kLarge),
                         [](const auto& size) {
                           return std::string(SizeName(size.param));
                         });

}  // namespace
}  // namespace bench
}  // namespace tessel
