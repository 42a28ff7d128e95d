// tessel-prefs: inspects and edits the preferences of the host application
// from a terminal. See `tessel-prefs --help`.
#include <iostream>
#include <string>
#include <vector>

#include "tools/tessel-prefs/commands.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "tessel/foundation/ustring.h"
#endif

namespace {

#if defined(_WIN32)
// Owns the argument array that CommandLineToArgvW allocates.
class WideArgs {
 public:
  WideArgs() : argv_(CommandLineToArgvW(GetCommandLineW(), &argc_)) {}
  ~WideArgs() {
    if (argv_ != nullptr) LocalFree(argv_);
  }
  WideArgs(const WideArgs&) = delete;
  WideArgs& operator=(const WideArgs&) = delete;

  int argc() const { return argv_ == nullptr ? 0 : argc_; }
  const wchar_t* operator[](int i) const { return argv_[i]; }

 private:
  int argc_ = 0;
  wchar_t** argv_;
};
#endif

// The arguments after the program name, as UTF-8. On Windows they are taken
// in UTF-16 from the process, since the narrow ones are in the ANSI code page.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  const WideArgs wide;
  for (int i = 1; i < wide.argc(); ++i) {
    args.push_back(tessel::utils::tessel_ustring(wide[i]).ToUtf8());
  }
#else
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return args;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // UTF-8 bytes out, unchanged, on every platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  return tessel::prefs_tool::RunTool(Arguments(argc, argv), std::cout,
                                     std::cerr);
}
