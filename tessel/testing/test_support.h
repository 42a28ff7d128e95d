// Support shared by the unit tests: temporary folders, file bytes, and child
// processes (a test program re-runs itself to act as a second process).
#ifndef TESSEL_TESTING_TEST_SUPPORT_H_
#define TESSEL_TESTING_TEST_SUPPORT_H_

#include <filesystem>
#include <string>
#include <vector>

#include "tessel/foundation/ustring.h"

namespace tessel {
namespace testing {

// A new empty folder, removed with its content when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name.
  std::filesystem::path File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A path as the library's text type.
utils::tessel_ustring PathText(const std::filesystem::path& path);

// The whole content of a file, or `missing` when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path,
                      const std::string& missing = "<missing>");
// Replaces the file's content; fails the current test on error.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

// Units from a list of 16-bit values.
utils::tessel_ustring FromUnits(std::initializer_list<unsigned> units);

// A function run in a child process: started by RunChild(name, args), it gets
// the args and its return value is the child's exit status.
using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChild(const char* name, ChildMain main);
// Runs this test program again as child `name` and waits for it; returns its
// exit status, or -1 when it could not be started.
int RunChild(const std::string& name, const std::vector<std::string>& args);

// Path of the running test program.
std::filesystem::path SelfPath();

}  // namespace testing
}  // namespace tessel

// Defines a child process body: TESSEL_TEST_CHILD(writer) { ...; return 0; }
#define TESSEL_TEST_CHILD(name)                                        \
  static int TesselChild_##name(const std::vector<std::string>& args); \
  static const bool tessel_child_registered_##name =                   \
      ::tessel::testing::RegisterChild(#name, &TesselChild_##name);    \
  static int TesselChild_##name(                                       \
      [[maybe_unused]] const std::vector<std::string>& args)

#endif  // TESSEL_TESTING_TEST_SUPPORT_H_
