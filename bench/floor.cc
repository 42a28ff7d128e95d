#include "bench/floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwctype>

namespace tessel {
namespace bench {
namespace {

// Closes a file descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reports an error.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// ASCII letters are folded arithmetically, which gives what towupper gives
// for them; other units go through towupper, surrogates stay as they are.
inline std::uint32_t FoldUpper(char16_t unit) {
  if (unit < 0x80) {
    return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit;
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  return static_cast<std::uint32_t>(std::towupper(unit));
}

}  // namespace

bool U16NoCaseLess::operator()(const std::u16string& a,
                               const std::u16string& b) const {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = a[i];
    const char16_t y = b[i];
    if (x == y) continue;
    const std::uint32_t upper_x = FoldUpper(x);
    const std::uint32_t upper_y = FoldUpper(y);
    if (upper_x != upper_y) return upper_x < upper_y;
  }
  return a.size() < b.size();
}

FloorMap BuildFloorMap(const Workload& workload) {
  FloorMap map;
  for (const CategoryValues& level : workload.levels) {
    for (const auto& [category, keys] : level) {
      FloorKeys& floor_keys = map[FloorName(category)];
      for (const auto& [key, value] : keys) {
        FloorValue& slot = floor_keys[FloorName(key)];
        switch (value.kind) {
          case StoredValue::kInt:
            slot = value.int_value;
            break;
          case StoredValue::kBool:
            slot = value.bool_value;
            break;
          case StoredValue::kDouble:
            slot = value.double_value;
            break;
          case StoredValue::kString:
            slot = FloorName(tessel_ustring(value.string_value));
            break;
        }
      }
    }
  }
  return map;
}

bool DurableReplace(const std::string& folder, const std::string& name,
                    const std::string& bytes) {
  static unsigned counter = 0;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.new",
                static_cast<long>(::getpid()), ++counter);
  const std::string target = folder + "/" + name;
  const std::string temporary = target + suffix;
  {
    Descriptor file(::open(temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file.get() < 0) return false;
    const bool written = WriteAll(file.get(), bytes.data(), bytes.size()) &&
                         ::fsync(file.get()) == 0 && file.Close();
    if (!written) {
      ::unlink(temporary.c_str());
      return false;
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  Descriptor directory(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory.get() >= 0 && ::fsync(directory.get()) == 0;
}

}  // namespace bench
}  // namespace tessel
