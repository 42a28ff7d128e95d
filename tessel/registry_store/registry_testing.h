// Set-up shared by the tests that use the registry. Test code only.
//
// The same tests run against the real registry on Windows and against the
// stand-in elsewhere. Each test program registers TemporaryRegistry, which
// points the stand-in at a temporary folder for the program's life (child
// processes inherit it); each test keeps its keys below a TestKeyPath of its
// own, so that tests may run at once in one hive.
#ifndef TESSEL_REGISTRY_STORE_REGISTRY_TESTING_H_
#define TESSEL_REGISTRY_STORE_REGISTRY_TESTING_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "tessel/foundation/ustring.h"
#include "tessel/testing/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tessel {
namespace testing {

class TemporaryRegistry : public ::testing::Environment {
 public:
  // Registers the environment; call once per program, before the tests run.
  static bool Use() {
    ::testing::AddGlobalTestEnvironment(new TemporaryRegistry);
    return true;
  }

  void SetUp() override {
#if !defined(_WIN32)
    folder_ = std::make_unique<TempDir>();
    setenv("XDG_CONFIG_HOME", folder_->path().c_str(), 1);
#endif
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<TempDir> folder_;
};

// Software\TesselTest-<random> below the current user's root, removed with
// everything below it when the object dies. Each path is a key of its own
// below Software, with no parent shared with other test programs: removing a
// shared parent once it looked empty raced with another program creating its
// key below it (the creation then failed with ERROR_KEY_DELETED).
class TestKeyPath {
 public:
  TestKeyPath() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::ostringstream name;
    name << "Software\\TesselTest-" << std::hex << random() << random() << "-"
         << counter++;
    text_ = utils::tessel_ustring(name.str());
  }
  ~TestKeyPath() {
#if defined(_WIN32)
    RegDeleteTreeW(HKEY_CURRENT_USER, text_.CStr());
#endif
    // The stand-in's hive lies in the program's temporary folder.
  }
  TestKeyPath(const TestKeyPath&) = delete;
  TestKeyPath& operator=(const TestKeyPath&) = delete;

  const utils::tessel_ustring& text() const { return text_; }
  std::string Utf8() const { return text_.ToUtf8(); }

 private:
  utils::tessel_ustring text_;
};

}  // namespace testing

namespace utils {
// Failure messages show texts as UTF-8.
inline void PrintTo(const tessel_ustring& text, std::ostream* out) {
  *out << '"' << text.ToUtf8() << '"';
}
}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_REGISTRY_STORE_REGISTRY_TESTING_H_
