// tessel_ustring: the library's text type.
//
// Every category, key, path and string value is a tessel_ustring: a value
// type holding UTF-16 code units (wchar_t on Windows, char16_t elsewhere).
// 8-bit text entering or leaving it is UTF-8. The units are not validated: a
// string may hold unpaired surrogates and NUL units. An operation that would
// make a string longer than 2^31 - 1 units raises
// std::length_error("string too long") and leaves the string as it was.
#ifndef TESSEL_FOUNDATION_USTRING_H_
#define TESSEL_FOUNDATION_USTRING_H_

#include <cstdarg>
#include <cstddef>
#include <string>

#include "tessel/foundation/export.h"

namespace tessel {
namespace utils {

class TESSEL_PREFS_EXPORT tessel_ustring {
 public:
#if defined(_WIN32)
  using Unit = wchar_t;
#else
  using Unit = char16_t;
#endif
  using Units = std::basic_string<Unit>;

  tessel_ustring() = default;
  tessel_ustring(const tessel_ustring& other) = default;
  // The source becomes empty.
  tessel_ustring(tessel_ustring&& other) noexcept;
  // UTF-8 text up to its NUL; a null pointer gives an empty string and
  // ill-formed UTF-8 gives an empty string.
  tessel_ustring(const char* utf8);  // NOLINT(runtime/explicit)
  // All bytes of `utf8` decoded as UTF-8, NUL bytes included.
  tessel_ustring(const std::string& utf8);  // NOLINT(runtime/explicit)
  // A copy of the units before the first NUL; null gives an empty string.
  tessel_ustring(const Unit* units);  // NOLINT(runtime/explicit)
  // A copy of exactly these units (NUL units included).
  explicit tessel_ustring(const Units& units) : units_(units) {}
  explicit tessel_ustring(Units&& units) noexcept : units_(std::move(units)) {}

  tessel_ustring& operator=(const tessel_ustring& other);
  tessel_ustring& operator=(tessel_ustring&& other) noexcept;
  // UTF-8 text up to its NUL; a null pointer leaves the string unchanged.
  tessel_ustring& operator=(const char* utf8);

  // Replaces the content by the UTF-8 decoding of `size` bytes. Ill-formed or
  // cut-off UTF-8 anywhere makes the string empty; surrogate code points
  // encoded as three bytes decode to single surrogate units.
  void AssignUtf8(const char* bytes, std::size_t size);
  // The UTF-8 encoding of the content; unpaired surrogates become three-byte
  // forms. Never fails.
  std::string ToUtf8() const;

  bool IsEmpty() const { return units_.empty(); }
  std::size_t Length() const { return units_.size(); }
  // NUL-terminated units, valid until the next change of the string.
  const Unit* CStr() const { return units_.c_str(); }
  const Units& GetUnits() const { return units_; }

  void Append(const tessel_ustring& other);

  // Ordinal comparison of the units as unsigned 16-bit numbers, shorter
  // first: -1, 0 or +1.
  int Compare(const tessel_ustring& other) const;
  // Case-insensitive comparison: walks both strings up to their first NUL,
  // folds differing units to upper case with the C library's towupper
  // (surrogates are not folded). -1, 0 or +1.
  int CompareNoCase(const tessel_ustring& other) const;

  // Replaces the content with `format` applied to the arguments, after
  // ToPositionalFormat. An empty format leaves the content as it was.
  // Conversions follow printf: %d takes an int, %lf a double, %s a pointer to
  // NUL-terminated Unit text; numbered conversions (%1$d) are allowed. The
  // result is the same on every platform.
  void Format(tessel_ustring format, ...);
  // As Format, without the rewrite of `format`; an empty format gives an
  // empty string. A format that is not accepted (see
  // tessel/foundation/format.h) makes the string empty. A result longer than
  // 2^31 - 1 units raises std::length_error("string too long").
  void FormatV(const tessel_ustring& format, va_list args);

  // Rewrites inserts written as %1 .. %9, optionally followed by a type
  // between exclamation marks (%1!d!), into numbered printf conversions
  // (%1$s, %1$d). Everything else is copied unchanged.
  static tessel_ustring ToPositionalFormat(const tessel_ustring& format);

  bool operator<(const tessel_ustring& other) const {
    return Compare(other) < 0;
  }
  bool operator==(const tessel_ustring& other) const {
    return Compare(other) == 0;
  }
  bool operator!=(const tessel_ustring& other) const {
    return Compare(other) != 0;
  }

 private:
  Units units_;
};

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_FOUNDATION_USTRING_H_
