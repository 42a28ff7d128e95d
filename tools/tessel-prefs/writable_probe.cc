#include "tools/tessel-prefs/writable_probe.h"

#include <random>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tessel {
namespace prefs_tool {
namespace {

// ".tessel-prefs-probe-" and 16 random hex digits: a name of its own in the
// file's folder, so that a file name near the system's limit still leaves
// room for it.
std::string ProbeName() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix = ".tessel-prefs-probe-";
  for (int i = 0; i < 4; ++i) {
    unsigned int bits = random();
    for (int k = 0; k < 4; ++k, bits >>= 4) suffix.push_back(kHex[bits & 15]);
  }
  return suffix;
}

// One attempt: an exclusive create that follows no link. False when the
// name is taken or the folder takes no file; *taken tells which.
bool TryCreate(const std::filesystem::path& probe, bool* taken) {
#if defined(_WIN32)
  // CREATE_NEW fails on any existing entry, a link included; the file goes
  // when its handle is closed.
  const HANDLE h =
      CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE |
                      FILE_FLAG_OPEN_REPARSE_POINT,
                  nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return false;
  }
  CloseHandle(h);
  return true;
#else
  // O_EXCL with O_CREAT fails on an existing entry without following a
  // link; O_NOFOLLOW says so once more.
  int fd;
  do {
    fd = open(probe.c_str(),
              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *taken = errno == EEXIST;
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
#endif
}

}  // namespace

bool CanMakeFileBeside(const std::filesystem::path& file) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::filesystem::path probe =
        file.parent_path() / std::filesystem::path(ProbeName());
    bool taken = false;
    if (TryCreate(probe, &taken)) return true;
    if (!taken) return false;
  }
  // Every random name taken: something odd is going on; the save itself
  // will report what it finds.
  return true;
}

}  // namespace prefs_tool
}  // namespace tessel
