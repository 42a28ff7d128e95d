/*
 * Gives tests scratch folders, raw file access and a way to run code in a second process. Child
 * bodies enter a table through RegisterChild during static initialization. RunChild starts the
 * same executable with a flag, a child name and arguments, then waits. In the new process main
 * sees the flag, finds the name in its own table and returns the body's result as the exit status;
 * without the flag it runs the tests.
 */
#include "tessel/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tessel {
namespace testing {
namespace {

// The local static is built on first use, so a registration made from another source file's static
// initializer finds the map ready, whatever the order.
std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> children;
  return children;
}

constexpr const char kChildFlag[] = "--tessel-child";

#if defined(_WIN32)
// One argument quoted so that the C runtime's command-line parser gives it
// back unchanged: backslashes are literal except in front of a quote, where
// each one and the quote itself must be escaped.
std::string QuoteArgument(const std::string& arg) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two that read back as the backslash and one that
    // escapes the quote.
    if (c == '"') backslashes = 2 * backslashes + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote comes next, so trailing backslashes are doubled; otherwise the last one
  // would escape it.
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}
#endif

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "tessel-test-" << rd() << "-" << counter++;
    std::error_code ec;
    // The result is false when the name already exists, so an existing folder is never adopted and
    // the next attempt uses a new name. If every attempt fails, path_ stays empty and the
    // destructor removes nothing.
    if (std::filesystem::create_directory(base / name.str(), ec)) {
      path_ = base / name.str();
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder in " << base;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Read-only entries made by tests must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The walk above visits the entries inside the folder, not the folder itself.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::File(const std::string& name) const {
  return path_ / name;
}

utils::tessel_ustring PathText(const std::filesystem::path& path) {
#if defined(_WIN32)
  return utils::tessel_ustring(path.wstring().c_str());
#else
  return utils::tessel_ustring(path.string());
#endif
}

std::string ReadBytes(const std::filesystem::path& path,
                      const std::string& missing) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return missing;
  std::ostringstream out;
  // An empty file sets failbit on `out` here, but str() still gives an empty string, not
  // `missing`.
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error is caught by the check below.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

utils::tessel_ustring FromUnits(std::initializer_list<unsigned> units) {
  utils::tessel_ustring::Units text;
  for (unsigned u : units) {
    text.push_back(static_cast<utils::tessel_ustring::Unit>(u));
  }
  return utils::tessel_ustring(text);
}

// The result lets the call initialize a static bool; a repeated name replaces the earlier
// function.
bool RegisterChild(const char* name, ChildMain main) {
  Children()[name] = main;
  return true;
}

std::filesystem::path SelfPath() {
#if defined(_WIN32)
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, n));
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

int RunChild(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {SelfPath().string(), kChildFlag, name};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
#if defined(_WIN32)
  // The C runtime joins arguments with spaces; quote each one.
  std::vector<std::string> quoted;
  for (const auto& a : argv_text) quoted.push_back(QuoteArgument(a));
  std::vector<const char*> argv;
  for (const auto& a : quoted) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  intptr_t status = _spawnv(_P_WAIT, argv_text[0].c_str(), argv.data());
  return static_cast<int>(status);
#else
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait, and giving up then would lose the exit status.
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal also gives -1. Only the low 8 bits of an exit status arrive, so 256
  // would read as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace testing
}  // namespace tessel

int main(int argc, char** argv) {
  // Handled before GoogleTest starts, so a child runs its body and no tests.
  if (argc >= 3 && std::string(argv[1]) == tessel::testing::kChildFlag) {
    auto& children = tessel::testing::Children();
    auto it = children.find(argv[2]);
    if (it == children.end()) return 99;
    return it->second(std::vector<std::string>(argv + 3, argv + argc));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
