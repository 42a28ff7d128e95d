#include "tessel/foundation/ustring.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <utility>

#include "tessel/foundation/case_mapping.h"
#include "tessel/foundation/format.h"
#include "tessel/foundation/unit_lanes.h"
#include "tessel/foundation/utf8.h"

namespace tessel {
namespace utils {
namespace {

using Unit = tessel_ustring::Unit;

inline bool IsSurrogate(std::uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// The C library's upper-case mapping of a unit outside ASCII under the
// locale in force now. The library's default ("C") locale maps no such unit;
// a locale that the host selects maps what it defines. A mapping that leaves
// 16 bits keeps the unit.
std::uint16_t UpperNonAscii(std::uint16_t unit) {
  // wint_t is 16 bits wide on Windows and 32 elsewhere.
  const std::uint_least32_t upper = std::towupper(static_cast<wint_t>(unit));
  return upper <= 0xFFFF ? static_cast<std::uint16_t>(upper) : unit;
}

static_assert(sizeof(Unit) == 2, "units are 16 bits on every platform");

// The number of leading bytes below 0x80.
inline std::size_t AsciiPrefixLength(const char* bytes, std::size_t size) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (i < size && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

// Each of `n` ASCII bytes as its unit.
inline void Widen(const char* bytes, std::size_t n, Unit* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Unit>(bytes[i]);
}

// CompareNoCase of the NUL-terminated units at a and b, where a[0, n] and
// b[0, n] are readable, with `upper` folding the units outside ASCII that
// are not surrogates.
template <typename UpperNonAsciiFn>
int CompareNoCaseWalk(const Unit* a, const Unit* b, std::size_t n,
                      const UpperNonAsciiFn& upper) {
  // Most names that a map lookup meets differ in their first letter.
  {
    const auto x = static_cast<std::uint16_t>(a[0]);
    const auto y = static_cast<std::uint16_t>(b[0]);
    if (x != y && (x | y) < 0x80) {
      const std::uint16_t upper_x = UpperAscii(x);
      const std::uint16_t upper_y = UpperAscii(y);
      if (upper_x != upper_y) return upper_x < upper_y ? -1 : 1;
    }
  }
  // Blocks of four units that are equal, or ASCII and equal once folded,
  // are skipped first. Folding keeps a NUL a NUL and makes no other unit
  // one, so blocks that fold alike hold their NULs at the same places.
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint64_t x = LoadFour(a + i);
    if (!SameFourAscii(x, LoadFour(b + i))) break;
    if (HasNulUnit(x)) return 0;
  }
  a += i;
  b += i;
  for (;; ++a, ++b) {
    const auto x = static_cast<std::uint16_t>(*a);
    const auto y = static_cast<std::uint16_t>(*b);
    if (x == y) {
      if (x == 0) return 0;
      continue;
    }
    if ((x | y) < 0x80) {
      const std::uint16_t upper_x = UpperAscii(x);
      const std::uint16_t upper_y = UpperAscii(y);
      if (upper_x == upper_y) continue;
      return upper_x < upper_y ? -1 : 1;
    }
    // Surrogates are never mapped, and a difference at one ends the walk.
    const bool surrogate_x = IsSurrogate(x);
    const bool surrogate_y = IsSurrogate(y);
    const std::uint16_t upper_x = surrogate_x ? x
                                  : x < 0x80  ? UpperAscii(x)
                                              : upper(x);
    const std::uint16_t upper_y = surrogate_y ? y
                                  : y < 0x80  ? UpperAscii(y)
                                              : upper(y);
    if (surrogate_x || surrogate_y || upper_x != upper_y) {
      return upper_x < upper_y ? -1 : 1;
    }
  }
}

}  // namespace

tessel_ustring::tessel_ustring(tessel_ustring&& other) noexcept
    : units_(std::move(other.units_)) {
  other.units_.clear();
}

tessel_ustring::tessel_ustring(const char* utf8) {
  if (utf8 != nullptr) AssignUtf8(utf8, std::strlen(utf8));
}

tessel_ustring::tessel_ustring(const std::string& utf8) {
  AssignUtf8(utf8.data(), utf8.size());
}

tessel_ustring::tessel_ustring(const Unit* units) {
  if (units == nullptr) return;
  const std::size_t n = Units::traits_type::length(units);
  if (n > kMaxStringLength) ThrowStringTooLong();
  units_.assign(units, n);
}

tessel_ustring& tessel_ustring::operator=(const tessel_ustring& other) {
  if (this != &other) units_ = other.units_;
  return *this;
}

tessel_ustring& tessel_ustring::operator=(tessel_ustring&& other) noexcept {
  if (this != &other) {
    units_ = std::move(other.units_);
    other.units_.clear();
  }
  return *this;
}

tessel_ustring& tessel_ustring::operator=(const char* utf8) {
  if (utf8 != nullptr) AssignUtf8(utf8, std::strlen(utf8));
  return *this;
}

void tessel_ustring::AssignUtf8(const char* bytes, std::size_t size) {
  if (bytes == nullptr || size == 0) {
    units_.clear();
    return;
  }
  // An ASCII byte is a sequence of its own and decodes to the unit of the
  // same value, so the ASCII prefix needs no decoding, and an ASCII text is
  // counted by its scan.
  const std::size_t ascii = AsciiPrefixLength(bytes, size);
  if (ascii == size) {
    if (size > kMaxStringLength) ThrowStringTooLong();
    if (units_.capacity() >= size) {
      units_.resize(size);
      Widen(bytes, size, &units_[0]);
    } else {
      // Sized exactly and filled in one step.
      units_ = Units(bytes, bytes + size);
    }
    return;
  }
  const std::ptrdiff_t rest = Utf8ToUtf16Length(bytes + ascii, size - ascii);
  if (rest < 0) {
    units_.clear();
    return;
  }
  const std::size_t count = ascii + static_cast<std::size_t>(rest);
  if (count > kMaxStringLength) ThrowStringTooLong();
  units_.resize(count);
  Widen(bytes, ascii, &units_[0]);
  Utf8ToUtf16(bytes + ascii, size - ascii, &units_[ascii]);
}

std::string tessel_ustring::ToUtf8() const {
  std::string out;
  if (units_.empty()) return out;
  // Short texts, most names and values, are encoded in one pass into a
  // buffer that holds their longest encoding.
  constexpr std::size_t kShortUnits = 64;
  if (units_.size() <= kShortUnits) {
    char buffer[3 * kShortUnits];
    out.assign(buffer, EncodeUtf8(units_.data(), units_.size(), buffer));
    return out;
  }
  const std::size_t count = Utf16ToUtf8Length(units_.data(), units_.size());
  if (count > out.max_size()) ThrowStringTooLong();
  out.resize(count);
  Utf16ToUtf8(units_.data(), units_.size(), &out[0]);
  return out;
}

void tessel_ustring::Append(const tessel_ustring& other) {
  if (other.units_.size() >
      kMaxStringLength - std::min(units_.size(), kMaxStringLength)) {
    ThrowStringTooLong();
  }
  units_.append(other.units_);
}

int tessel_ustring::Compare(const tessel_ustring& other) const {
  const std::size_t n = std::min(units_.size(), other.units_.size());
  const Unit* a = units_.data();
  const Unit* b = other.units_.data();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<std::uint16_t>(a[i]);
    const auto y = static_cast<std::uint16_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (units_.size() == other.units_.size()) return 0;
  return units_.size() < other.units_.size() ? -1 : 1;
}

int tessel_ustring::CompareNoCase(const tessel_ustring& other) const {
  return CompareNoCaseWalk(units_.c_str(), other.units_.c_str(),
                           std::min(units_.size(), other.units_.size()),
                           UpperNonAscii);
}

int tessel_ustring::CompareNoCaseFixed(const tessel_ustring& other) const {
  // The mapping is reached only for units outside ASCII, so that names in
  // ASCII compare as fast as with CompareNoCase.
  return CompareNoCaseWalk(units_.c_str(), other.units_.c_str(),
                           std::min(units_.size(), other.units_.size()),
                           [](std::uint16_t unit) {
                             return CaseMapping::ForOrdering().Upper(unit);
                           });
}

bool tessel_ustring::EqualsNoCaseFixed(const tessel_ustring& other) const {
  const Unit* a = units_.c_str();
  const Unit* b = other.units_.c_str();
  // Names of one length that differ at most in the letter case of ASCII
  // letters, the usual case, are told in a few wide steps.
  if (units_.size() == other.units_.size() &&
      SameUnitsAscii(a, b, units_.size())) {
    return true;
  }
  const std::size_t n = std::min(units_.size(), other.units_.size());
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint64_t x = LoadFour(a + i);
    const std::uint64_t y = LoadFour(b + i);
    if (x == y) {
      if (HasNulUnit(x)) return true;
      continue;
    }
    // Words with a unit outside ASCII or a NUL are left to the walk below.
    if (((x | y) & kNonAsciiLaneBits) != 0 || HasNulUnit(x) ||
        HasNulUnit(y)) {
      break;
    }
    if (UpperAsciiFour(x) != UpperAsciiFour(y)) return false;
  }
  // The last units, up to the shorter string's terminating NUL, one by one
  // while they are ASCII.
  for (; i <= n; ++i) {
    const auto x = static_cast<std::uint16_t>(a[i]);
    const auto y = static_cast<std::uint16_t>(b[i]);
    if ((x | y) >= 0x80) break;
    if (UpperAscii(x) != UpperAscii(y)) return false;
    if (x == 0) return true;
  }
  return CompareNoCaseWalk(a + i, b + i, n - std::min(i, n),
                           [](std::uint16_t unit) {
                             return CaseMapping::ForOrdering().Upper(unit);
                           }) == 0;
}

void tessel_ustring::CaptureFixedCaseMapping() noexcept {
  CaseMapping::ForOrdering();
}

int CompareNoCaseWith(const tessel_ustring& a, const tessel_ustring& b,
                      const CaseMapping& mapping) {
  const tessel_ustring::Units& x = a.GetUnits();
  const tessel_ustring::Units& y = b.GetUnits();
  return CompareNoCaseWalk(
      x.c_str(), y.c_str(), std::min(x.size(), y.size()),
      [&mapping](std::uint16_t unit) { return mapping.Upper(unit); });
}

void tessel_ustring::Format(tessel_ustring format, ...) {
  if (format.IsEmpty()) return;
  const tessel_ustring positional = ToPositionalFormat(format);
  va_list args;
  va_start(args, format);
  FormatV(positional, args);
  va_end(args);
}

void tessel_ustring::FormatV(const tessel_ustring& format, va_list args) {
  VaListArgSource source(args);
  Units out;
  const FormatStatus status =
      FormatUnits(format.units_.c_str(), format.units_.size(), source,
                  kMaxStringLength, &out);
  if (status == FormatStatus::kTooLong) ThrowStringTooLong();
  if (status != FormatStatus::kOk) {
    units_.clear();
    return;
  }
  // The text ends at its first NUL, which a %c of 0 can write.
  const std::size_t nul = out.find(Unit(0));
  if (nul != Units::npos) out.resize(nul);
  units_ = std::move(out);
}

tessel_ustring tessel_ustring::ToPositionalFormat(
    const tessel_ustring& format) {
  enum class State { kCopy, kAfterPercent, kAfterIndex, kInType };
  const Units& in = format.units_;
  Units out;
  out.reserve(in.size() + 8);
  State state = State::kCopy;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const Unit unit = in[i];
    switch (state) {
      case State::kCopy:
        out.push_back(unit);
        if (unit == '%') state = State::kAfterPercent;
        break;
      case State::kAfterPercent:
        out.push_back(unit);
        state = unit >= '1' && unit <= '9' ? State::kAfterIndex : State::kCopy;
        break;
      case State::kAfterIndex:
        if (unit == '!') {
          out.push_back('$');
          state = State::kInType;
          break;
        }
        if (unit == ' ') {
          out.append({'$', 's', ' '});
        } else if (unit == '.') {
          const bool digit_follows =
              i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '9';
          if (digit_follows) {
            out.push_back('.');
          } else {
            out.append({'$', 's', '.'});
          }
        } else {
          out.push_back(unit);
        }
        state = State::kCopy;
        break;
      case State::kInType:
        if (unit == '!') {
          state = State::kCopy;
        } else {
          out.push_back(unit);
        }
        break;
    }
  }
  if (state == State::kAfterIndex) out.append({'$', 's'});
  if (out.size() > kMaxStringLength) ThrowStringTooLong();
  return tessel_ustring(std::move(out));
}

}  // namespace utils
}  // namespace tessel
