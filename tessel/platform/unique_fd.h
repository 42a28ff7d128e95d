// The one holder of a POSIX file descriptor, for the platform's POSIX files
// (file_system_posix.cc and its neighbours). Internal; never included on
// Windows or by anything above tessel/platform/.
#ifndef TESSEL_PLATFORM_UNIQUE_FD_H_
#define TESSEL_PLATFORM_UNIQUE_FD_H_

#include <unistd.h>

#include <cerrno>

namespace tessel {
namespace platform {

// Owns a file descriptor and closes it when it goes out of scope; -1 holds
// none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Takes `fd`, closing the one held before.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when the system reports an error. On Linux the
  // descriptor is gone even when close fails (EINTR included), so it is
  // never closed twice.
  bool Close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_UNIQUE_FD_H_
