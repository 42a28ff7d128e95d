// tessel-prefs watch: prints each change to the preference files as it
// happens, by reloading the store whenever the platform layer reports that
// one of its files changed and comparing the levels with what they held.
#include <array>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "tessel/platform/file_watch.h"
#include "tools/tessel-prefs/store_commands.h"

namespace tessel {
namespace prefs_tool {
namespace {

using prefs::CategoryValueMap;
using prefs::EShareLevel;
using prefs::KeyValueMap;
using utils::tessel_ustring;
using utils::Variant;

using Levels = std::array<CategoryValueMap, prefs::kShareLevelCount>;

Levels TakeLevels(const prefs::JsonCommon& store) {
  Levels levels;
  for (int i = 0; i < prefs::kShareLevelCount; ++i) {
    levels[i] = store.CopyLevelValues(static_cast<EShareLevel>(i));
  }
  return levels;
}

struct Change {
  EShareLevel level;
  tessel_ustring category;
  tessel_ustring key;
  const Variant* old_value;  // null when it was absent
  const Variant* new_value;  // null when it is gone
};

const KeyValueMap* FindCategory(const CategoryValueMap& map,
                                const tessel_ustring& category) {
  const auto it = map.find(category);
  return it == map.end() ? nullptr : &it->second;
}

const Variant* FindKey(const KeyValueMap* keys, const tessel_ustring& key) {
  if (keys == nullptr) return nullptr;
  const auto it = keys->find(key);
  return it == keys->end() ? nullptr : &it->second;
}

// Every pair whose value differs between `before` and `after`, in the order
// of the levels and of the maps; the pointers point into both.
std::vector<Change> Compare(const Levels& before, const Levels& after) {
  std::vector<Change> changes;
  for (int i = 0; i < prefs::kShareLevelCount; ++i) {
    const auto level = static_cast<EShareLevel>(i);
    // Pairs that are gone or changed, then pairs that are new.
    for (const auto& category : before[i]) {
      const KeyValueMap* now = FindCategory(after[i], category.first);
      for (const auto& entry : category.second) {
        const Variant* new_value = FindKey(now, entry.first);
        if (new_value == nullptr || *new_value != entry.second) {
          changes.push_back(
              {level, category.first, entry.first, &entry.second, new_value});
        }
      }
    }
    for (const auto& category : after[i]) {
      const KeyValueMap* was = FindCategory(before[i], category.first);
      for (const auto& entry : category.second) {
        if (FindKey(was, entry.first) == nullptr) {
          changes.push_back(
              {level, category.first, entry.first, nullptr, &entry.second});
        }
      }
    }
  }
  return changes;
}

std::string ChangeText(const Variant* value) {
  if (value == nullptr) return "(none)";
  return TerminalText(*value);
}

void PrintChange(const Change& change, Output* output) {
  std::ostream& out = output->out();
  if (!output->request().json) {
    out << LevelLabel(change.level) << "  "
        << Printable(OutputUtf8(change.category)) << "  "
        << Printable(OutputUtf8(change.key)) << "  "
        << ChangeText(change.old_value) << " -> "
        << ChangeText(change.new_value) << "\n";
    return;
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("level");
  writer.Int(change.level);
  writer.Key("label");
  WriteJsonString(writer, prefs::kShareLevelNames[change.level]);
  writer.Key("category");
  WriteJsonString(writer, change.category);
  writer.Key("key");
  WriteJsonString(writer, change.key);
  writer.Key("old");
  if (change.old_value == nullptr) {
    writer.Null();
  } else {
    WriteJsonValue(writer, *change.old_value);
  }
  writer.Key("new");
  if (change.new_value == nullptr) {
    writer.Null();
  } else {
    WriteJsonValue(writer, *change.new_value);
  }
  writer.EndObject();
  out << buffer.GetString() << "\n";
}

// The files, and for a file that is a link the file it points to, which is
// what a save replaces.
std::vector<tessel_ustring> WatchedPaths(const Request& request) {
  std::vector<tessel_ustring> paths;
  for (const std::string& file : {request.private_file, request.shared_file}) {
    paths.emplace_back(file);
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::u8path(file);
    if (!std::filesystem::is_symlink(path, ec)) continue;
    const std::filesystem::path target =
        std::filesystem::weakly_canonical(path, ec);
    if (!ec) paths.emplace_back(target.u8string());
  }
  return paths;
}

}  // namespace

int RunWatch(prefs::JsonCommon* store, Output* output) {
  const Request& request = output->request();
  platform::FileWatch watch;
  if (!watch.Start(WatchedPaths(request))) {
    return output->Fail(kExitFailed,
                        "the folders of the files cannot be watched");
  }
  // Reloading after the watch started sees every change made since.
  store->LoadPreferences();
  Levels levels = TakeLevels(*store);

  using Clock = std::chrono::steady_clock;
  const bool timed = request.watch_timeout > 0;
  const Clock::time_point deadline =
      Clock::now() +
      std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(timed ? request.watch_timeout : 0));
  int printed = 0;
  bool warned = false;
  for (;;) {
    int wait_ms = -1;
    if (timed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return kExitOk;
      wait_ms = left.count() > 1000000000 ? 1000000000
                                          : static_cast<int>(left.count());
    }
    switch (watch.Wait(wait_ms)) {
      case platform::FileWatch::WaitResult::kTimedOut:
        continue;
      case platform::FileWatch::WaitResult::kFailed:
        return output->Fail(kExitFailed,
                            "the system stopped reporting changes to the "
                            "files (was a folder removed?)");
      case platform::FileWatch::WaitResult::kChanged:
        break;
    }
    // A save that replaces a file while it is read here goes through (the
    // read keeps the old bytes); its change is then reported by the next
    // wait. One save replaces both files, so its changes may come in two
    // rounds, each one compared with what the round before saw.
    store->LoadPreferences();
    // A file that does not load (a writer in the middle of it, or a broken
    // file) is not read as the removal of everything it held.
    const std::string private_problem =
        LoadProblem(store->GetPrivateFileStatus());
    const std::string shared_problem =
        LoadProblem(store->GetSharedFileStatus());
    const std::string problem = private_problem + shared_problem;
    if (!problem.empty()) {
      if (!warned) output->Warn("a file does not load: " + problem);
      warned = true;
    } else {
      warned = false;
    }
    Levels now = TakeLevels(*store);
    // The levels of a file that does not load keep what they held.
    if (!private_problem.empty()) now[0] = levels[0];
    if (!shared_problem.empty()) {
      for (int i = 1; i < prefs::kShareLevelCount; ++i) now[i] = levels[i];
    }
    for (const Change& change : Compare(levels, now)) {
      PrintChange(change, output);
      ++printed;
      if (request.watch_count > 0 && printed >= request.watch_count) {
        output->out().flush();
        return kExitOk;
      }
    }
    output->out().flush();
    levels = std::move(now);
  }
}

}  // namespace prefs_tool
}  // namespace tessel
