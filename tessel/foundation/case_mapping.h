// Letter case outside ASCII for the comparisons without regard to case.
//
// The C library's towupper follows the locale in force at the moment of the
// call, which the host may change at any time. An ordered container whose
// comparison followed it would see two orders for the same names after such
// a change, which breaks the container. A CaseMapping is instead the upper-
// case mapping of one locale, captured once: later changes of the process's
// or the thread's locale do not change it.
//
// ASCII is never left to a locale: a to z fold to A to Z arithmetically and
// no other ASCII unit changes, in every locale (see tessel_ustring).
#ifndef TESSEL_FOUNDATION_CASE_MAPPING_H_
#define TESSEL_FOUNDATION_CASE_MAPPING_H_

#include <cstdint>
#include <memory>

#include "tessel/foundation/ustring.h"

namespace tessel {
namespace utils {

class CaseMapping {
 public:
  // The mapping of the locale that towupper uses on the calling thread now
  // (its own locale, or else the process's). Never null: when the locale
  // cannot be captured, the mapping folds ASCII only, as the "C" locale does.
  static std::unique_ptr<const CaseMapping> CaptureCurrentLocale();

  // The process's mapping for ordering names (CompareNoCaseFixed and the
  // JSON store's maps): captured at the first call, from the locale in force
  // then, and kept, unchanged and never released, until the process ends.
  static const CaseMapping& ForOrdering() noexcept;

  ~CaseMapping();
  CaseMapping(const CaseMapping&) = delete;
  CaseMapping& operator=(const CaseMapping&) = delete;

  // The upper-case form of `unit`: a to z arithmetically, surrogates
  // unchanged, every other unit as the captured locale maps it (a mapping
  // that leaves 16 bits keeps the unit).
  std::uint16_t Upper(std::uint16_t unit) const;

 private:
  explicit CaseMapping(void* locale) noexcept;

  // The C library's locale object (locale_t, or _locale_t on Windows),
  // owned; null folds ASCII only.
  void* locale_;
};

// CompareNoCase with `mapping` in place of the current locale: -1, 0 or +1.
// tessel_ustring::CompareNoCaseFixed is this with CaseMapping::ForOrdering().
// Defined beside the other comparisons, in ustring.cc.
int CompareNoCaseWith(const tessel_ustring& a, const tessel_ustring& b,
                      const CaseMapping& mapping);

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_FOUNDATION_CASE_MAPPING_H_
