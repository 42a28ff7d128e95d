// tessel_ustring: the library's text type.
//
// Every category, key, path and string value is a tessel_ustring: a value
// type holding UTF-16 code units (wchar_t on Windows, char16_t elsewhere).
// 8-bit text entering or leaving it is UTF-8. The units are not validated: a
// string may hold unpaired surrogates and NUL units. An operation that would
// make a string longer than 2^31 - 1 units raises
// std::length_error("string too long") and leaves the string as it was.
//
// Letter case and the locale. The comparisons without regard to case fold
// each differing unit to upper case. The ASCII letters a to z fold to A to Z
// arithmetically, in every locale, and no other ASCII unit changes: under a
// Turkish locale "i" and "I" stay the same name (towupper would map "i" to
// U+0130 there), so names written in ASCII keep one order whatever locale
// the host selects. Units outside ASCII (surrogates aside, which never fold)
// follow the C library's locale, in one of two ways:
// - CompareNoCase follows the locale in force at each call: in the default
//   "C" locale nothing outside ASCII folds; after the host selects, say,
//   C.UTF-8, U+00E9 and U+00C9 compare equal.
// - CompareNoCaseFixed folds with the case mapping of the locale that was in
//   force when the process first needed it, and keeps it until the process
//   ends. Its order never changes, so ordered containers can use it: the
//   JSON store's maps do (NoCaseLess), and capture the mapping when the
//   first of them is created, so it is the locale in force when the first
//   store was created. A later change of the locale neither merges names
//   that were distinct nor splits names that were one, and each map keeps a
//   single order.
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
  // Case-insensitive comparison: walks both strings up to their first NUL
  // and folds differing units to upper case: a to z arithmetically, other
  // units with the C library's towupper under the locale in force now
  // (surrogates are not folded). -1, 0 or +1. See "Letter case and the
  // locale" above.
  int CompareNoCase(const tessel_ustring& other) const;
  // As CompareNoCase, with the units outside ASCII folded by the case
  // mapping of the process (see CaptureFixedCaseMapping), whatever the
  // locale is now: an order that never changes while the process runs.
  int CompareNoCaseFixed(const tessel_ustring& other) const;
  // CompareNoCaseFixed(other) == 0, found faster: names in ASCII are
  // compared four units at a time.
  bool EqualsNoCaseFixed(const tessel_ustring& other) const;
  // Captures the case mapping of CompareNoCaseFixed from the locale in force
  // now, unless the process captured it before: here, or in a comparison
  // that first had to fold a unit outside ASCII. The JSON store's maps call
  // it when they are created. Never fails; a locale that cannot be captured
  // leaves the folding of ASCII only, as in the "C" locale.
  static void CaptureFixedCaseMapping() noexcept;

  // Replaces the content with `format` applied to the arguments, after
  // ToPositionalFormat. An empty format leaves the content as it was.
  // Conversions follow printf: %d takes an int, %lf a double, %s a pointer to
  // NUL-terminated Unit text; numbered conversions (%1$d) are allowed. The
  // result is the same on every platform.
  void Format(tessel_ustring format, ...);
  // As Format, without the rewrite of `format`; an empty format gives an
  // empty string. printf's conversions d i u o x X f F e E g G a A c s p %%
  // are accepted, with its flags, widths, precisions and length modifiers, all
  // unnumbered or all numbered (%2$d; each number up to the highest used).
  // A format that is not accepted (an unknown conversion or %n, mixed
  // numbered and unnumbered conversions, a length modifier or flag that does
  // not fit its conversion, a % at the end) makes the string empty. A result
  // longer than 2^31 - 1 units raises std::length_error("string too long").
  void FormatV(const tessel_ustring& format, va_list args);

  // Rewrites inserts written as %1 .. %9, optionally followed by a type
  // between exclamation marks (%1!d!), into numbered printf conversions
  // (%1$s, %1$d). An insert without a type is rewritten only where a space,
  // a "." not followed by a digit, or the end of the format follows it
  // ("%1 files", "%1."); elsewhere ("(%1)", "%1,") write the type: "(%1!s!)".
  // Everything else is copied unchanged.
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
