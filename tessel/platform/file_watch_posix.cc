// FileWatch on inotify.
#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "tessel/platform/file_watch.h"

namespace tessel {
namespace platform {
namespace {

// The folder and the name of a path: "a/b/c" gives "a/b" and "c".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// What a save (a new file renamed over the old one), a writer in place, a
// removal or a creation of a watched file does to its folder.
constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                  IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                  IN_MOVE_SELF;

}  // namespace

struct FileWatch::Impl {
  ~Impl() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  // (watch descriptor of the folder, name of the file in it)
  std::vector<std::pair<int, std::string>> files;

  // Reads the pending events. kChanged when one names a watched file,
  // kTimedOut when none does, kFailed when the descriptor fails or a folder
  // went away.
  WaitResult ReadEvents() {
    // inotify's events are aligned for struct inotify_event.
    alignas(struct inotify_event) char buffer[16384];
    WaitResult result = WaitResult::kTimedOut;
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof(buffer));
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return result;
        return WaitResult::kFailed;
      }
      if (got == 0) return WaitResult::kFailed;
      for (ssize_t at = 0;
           at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof(event));
        const char* name = buffer + at + sizeof(inotify_event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        if (event.mask & IN_Q_OVERFLOW) result = WaitResult::kChanged;
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          return WaitResult::kFailed;
        }
        if (event.len == 0 || at > got) continue;
        const std::string file(name, strnlen(name, event.len));
        for (const auto& watched : files) {
          if (watched.first == event.wd && watched.second == file) {
            result = WaitResult::kChanged;
          }
        }
      }
    }
  }
};

FileWatch::FileWatch() = default;
FileWatch::~FileWatch() = default;

bool FileWatch::Start(const std::vector<utils::tessel_ustring>& paths) {
  auto impl = std::make_unique<Impl>();
  impl->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (impl->fd < 0) return false;
  for (const utils::tessel_ustring& path : paths) {
    const auto [folder, name] = SplitPath(path.ToUtf8());
    // The same folder twice gives the same watch descriptor.
    const int wd =
        inotify_add_watch(impl->fd, folder.c_str(), kEvents | IN_ONLYDIR);
    if (wd < 0) return false;
    impl->files.emplace_back(wd, name);
  }
  impl_ = std::move(impl);
  return true;
}

FileWatch::WaitResult FileWatch::Wait(int timeout_ms) {
  if (impl_ == nullptr) return WaitResult::kFailed;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    pollfd entry{impl_->fd, POLLIN, 0};
    const int ready = poll(&entry, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    if (ready == 0) return WaitResult::kTimedOut;
    const WaitResult result = impl_->ReadEvents();
    if (result != WaitResult::kTimedOut) return result;
    if (timeout_ms >= 0 && Clock::now() >= deadline) {
      return WaitResult::kTimedOut;
    }
  }
}

}  // namespace platform
}  // namespace tessel
