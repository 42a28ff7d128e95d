/*
 * Runs the tool as a child process with its output sent to files, waits for it within a time limit
 * and reads the files back. Each platform branch defines its own Child::Process and Start with the
 * same meaning, and the code after them is shared. RunTool calls Spawn, which calls Start and then
 * Child::Wait; a test that must act while the tool runs calls Start itself and polls Running. A
 * start that fails gives a Child without a process, whose Wait returns -1.
 */
#include "tools/tessel-prefs/tool_test_support.h"

#include <algorithm>

#include "tessel/registry_store/registry_testing.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Handed to posix_spawn, so the child sees variables that a test set with setenv before starting
// it.
extern char** environ;
#endif

namespace tessel {
namespace tool_testing {
namespace {

// Held only for the effect of the call, which is made while the program starts, ahead of the
// tests.
const bool kRegistryInUse = testing::TemporaryRegistry::Use();

}  // namespace

std::string Utf8(const fs::path& path) { return path.u8string(); }

#if defined(_WIN32)
// Closes a Win32 handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

std::wstring Wide(const std::string& utf8) {
  return utils::tessel_ustring(utf8).GetUnits();
}

// One argument quoted for the C runtime's command-line parser.
std::wstring Quote(const std::wstring& arg) {
  // The quotes are always added, so an empty argument or one with spaces stays a single argument.
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: one backslash and a quote become three
    // backslashes and a quote, read back as the original two characters.
    if (c == L'"') backslashes = 2 * backslashes + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Trailing backslashes are doubled, or the last one would escape the closing quote.
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// A started child: its process handle, closed when it goes.
struct Child::Process {
  explicit Process(HANDLE process) : process_(process) {}
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (process_ != nullptr) {
      // A child that has ended is left as it is; one still running is terminated before its handle
      // is closed.
      Wait(0);
      CloseHandle(process_);
    }
  }
  // The exit status once the child ended within `timeout_ms`; -1 otherwise
  // (the child is then ended).
  int Wait(DWORD timeout_ms) {
    if (process_ == nullptr) return -1;
    if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 255);
      // TerminateProcess only requests the end, so this waits until the child is really gone.
      WaitForSingleObject(process_, INFINITE);
      return -1;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return -1;
    return static_cast<int>(code);
  }
  bool Running() {
    return process_ != nullptr &&
           WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

  HANDLE process_ = nullptr;
};

Child Start(const std::vector<std::string>& args, const fs::path& out,
            const fs::path& err) {
  // The handles must be inheritable for the child to use them as its standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  auto open = [&inherit](const wchar_t* path, DWORD access, DWORD creation) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  Handle in_handle(open(L"NUL", GENERIC_READ, OPEN_EXISTING));
  Handle out_handle(open(out.c_str(), GENERIC_WRITE, CREATE_ALWAYS));
  Handle err_handle(open(err.c_str(), GENERIC_WRITE, CREATE_ALWAYS));
  if (!in_handle.ok() || !out_handle.ok() || !err_handle.ok()) return Child();
  const std::wstring tool = Wide(TESSEL_PREFS_TOOL);
  std::wstring command_line = Quote(tool);
  for (const std::string& a : args) command_line += L" " + Quote(Wide(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_handle.get();
  startup.hStdOutput = out_handle.get();
  startup.hStdError = err_handle.get();
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to its command line, so it gets the string's own mutable buffer.
  if (!CreateProcessW(tool.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      0, nullptr, nullptr, &startup, &process)) {
    return Child();
  }
  Handle thread_handle(process.hThread);
  Child child;
  child.process_ = std::make_unique<Child::Process>(process.hProcess);
  return child;
}
#else
// A started child process, waited for before it goes.
struct Child::Process {
  explicit Process(pid_t pid) : pid_(pid) {}
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (pid_ > 0) Wait(0);
  }
  // The exit status once the child ended within `timeout_ms`; -1 otherwise
  // (the child is then killed).
  int Wait(int timeout_ms) {
    // Running may have collected the child already; its status is then in exited_.
    if (pid_ <= 0) return exited_;
    int status = 0;
    // The child is polled before the limit is checked, so Wait(0) still finds one that has ended.
    // With a limit of 25 the polls come at 0, 10, 20 and 30, and the last leads to the kill.
    for (int waited = 0;; waited += 10) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return -1;
      if (waited >= timeout_ms) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // The process id is forgotten once collected, since the system may reuse it and the
        // destructor would otherwise wait on it.
        pid_ = -1;
        return -1;
      }
      usleep(10000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    // waitpid gives a status only once, so it is kept for a later Wait.
    exited_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

  pid_t pid_ = -1;
  int exited_ = -1;
};

Child Start(const std::vector<std::string>& args, const fs::path& out,
            const fs::path& err) {
  std::vector<std::string> argv_text = {TESSEL_PREFS_TOOL};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, which must not grow or change from here until the spawn.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Child();
  Child child;
  child.process_ = std::make_unique<Child::Process>(pid);
  return child;
}
#endif

// These are defined here, where Process is complete, because unique_ptr needs its full type to
// delete it.
Child::Child() = default;
Child::Child(Child&& other) noexcept = default;
Child::~Child() = default;
bool Child::started() const { return process_ != nullptr; }
int Child::Wait(int timeout_ms) {
  return process_ == nullptr ? -1 : process_->Wait(timeout_ms);
}
bool Child::Running() { return process_ != nullptr && process_->Running(); }

int Spawn(const std::vector<std::string>& args, const fs::path& out,
          const fs::path& err) {
  Child child = Start(args, out, err);
  return child.Wait(240 * 1000);
}

ToolRun RunTool(const std::vector<std::string>& args) {
  TempDir capture;
  ToolRun run;
  run.status = Spawn(args, capture.File("out"), capture.File("err"));
  // Spawn has returned, so the child has ended and no longer writes to the files.
  run.out = ReadBytes(capture.File("out"), "");
  run.err = ReadBytes(capture.File("err"), "");
  return run;
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(Utf8(entry.path().filename()));
  }
  // Directory order is unspecified; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

rapidjson::Document ParseJson(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  // A failed parse marks the test as failed but still returns a document, so callers check its
  // type before reading members.
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace tool_testing
}  // namespace tessel
