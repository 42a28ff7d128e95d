#include "bench/floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <utility>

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

std::u16string FloorDecodeUtf8(const char* bytes, std::size_t size) {
  std::u16string text;
  text.reserve(size);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = in + size;
  while (in < end) {
    const unsigned lead = *in;
    if (lead < 0x80) {
      text.push_back(static_cast<char16_t>(lead));
      ++in;
      continue;
    }
    // The sequence length and the range of the second byte, which excludes
    // overlong forms, surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return std::u16string();
    }
    if (static_cast<std::size_t>(end - in) < length || in[1] < low ||
        in[1] > high) {
      return std::u16string();
    }
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      if ((in[i] & 0xC0) != 0x80) return std::u16string();
      code = (code << 6) | (in[i] & 0x3F);
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(code));
    }
    in += length;
  }
  return text;
}

void FloorReadLevel(const rapidjson::Value& level, FloorMap& map) {
  for (const auto& category : level.GetObject()) {
    if (!category.value.IsObject()) continue;
    FloorKeys keys;
    for (const auto& key : category.value.GetObject()) {
      const rapidjson::Value& value = key.value;
      FloorValue converted;
      if (value.IsUint()) {
        converted = static_cast<std::int32_t>(value.GetUint());
      } else if (value.IsInt()) {
        converted = static_cast<std::int32_t>(value.GetInt());
      } else if (value.IsNumber()) {
        converted = value.GetDouble();
      } else if (value.IsBool()) {
        converted = value.GetBool();
      } else if (value.IsString()) {
        converted = FloorDecodeUtf8(value.GetString(), value.GetStringLength());
      }
      keys.emplace_hint(
          keys.end(),
          FloorDecodeUtf8(key.name.GetString(), key.name.GetStringLength()),
          std::move(converted));
    }
    map.emplace_hint(map.end(),
                     FloorDecodeUtf8(category.name.GetString(),
                                     category.name.GetStringLength()),
                     std::move(keys));
  }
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
