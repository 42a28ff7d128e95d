#include "tessel/foundation/case_mapping.h"

#include <clocale>
#include <new>

// The C library's locale objects: POSIX newlocale/duplocale and towupper_l,
// the Windows C runtime's _get_current_locale and _towupper_l.
#include <locale.h>
#include <wctype.h>
#if defined(_WIN32)
#include <ctype.h>
#include <wchar.h>
#endif

namespace tessel {
namespace utils {
namespace {

#if defined(_WIN32)
using LocaleHandle = _locale_t;

// A copy of the calling thread's locale, or null.
void* CaptureLocale() noexcept { return _get_current_locale(); }

void FreeLocale(void* locale) noexcept {
  _free_locale(static_cast<LocaleHandle>(locale));
}

std::uint_least32_t TowupperIn(void* locale, std::uint16_t unit) noexcept {
  return _towupper_l(static_cast<wint_t>(unit),
                     static_cast<LocaleHandle>(locale));
}
#else
using LocaleHandle = locale_t;

// A copy of the locale that towupper uses on the calling thread (its own one
// set with uselocale, or else the process's), or null.
void* CaptureLocale() noexcept {
  const LocaleHandle current = uselocale(static_cast<LocaleHandle>(0));
  LocaleHandle copy = static_cast<LocaleHandle>(0);
  if (current == LC_GLOBAL_LOCALE) {
    // Only the character classes of the process's locale matter here.
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    if (name != nullptr) {
      copy = newlocale(LC_CTYPE_MASK, name, static_cast<LocaleHandle>(0));
    }
  } else if (current != static_cast<LocaleHandle>(0)) {
    copy = duplocale(current);
  }
  return copy;
}

void FreeLocale(void* locale) noexcept {
  freelocale(static_cast<LocaleHandle>(locale));
}

std::uint_least32_t TowupperIn(void* locale, std::uint16_t unit) noexcept {
  return towupper_l(static_cast<wint_t>(unit),
                    static_cast<LocaleHandle>(locale));
}
#endif

}  // namespace

CaseMapping::CaseMapping(void* locale) noexcept : locale_(locale) {}

CaseMapping::~CaseMapping() {
  if (locale_ != nullptr) FreeLocale(locale_);
}

std::unique_ptr<const CaseMapping> CaseMapping::CaptureCurrentLocale() {
  void* locale = CaptureLocale();
  CaseMapping* mapping = new (std::nothrow) CaseMapping(locale);
  if (mapping == nullptr) {
    if (locale != nullptr) FreeLocale(locale);
    throw std::bad_alloc();
  }
  return std::unique_ptr<const CaseMapping>(mapping);
}

const CaseMapping& CaseMapping::ForOrdering() noexcept {
  // Built in place, once, and never destroyed: stores compare names until the
  // end of the process, their saves at exit included. Nothing here allocates
  // but the C library's copy of the locale, whose failure leaves the ASCII
  // folding, so the first call cannot throw and no later call captures
  // another locale.
  alignas(CaseMapping) static unsigned char storage[sizeof(CaseMapping)];
  static const CaseMapping* const mapping =
      new (storage) CaseMapping(CaptureLocale());
  return *mapping;
}

std::uint16_t CaseMapping::Upper(std::uint16_t unit) const {
  if (unit < 0x80) {
    return unit >= 'a' && unit <= 'z' ? static_cast<std::uint16_t>(unit - 0x20)
                                      : unit;
  }
  if (locale_ == nullptr || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
  const std::uint_least32_t upper = TowupperIn(locale_, unit);
  return upper <= 0xFFFF ? static_cast<std::uint16_t>(upper) : unit;
}

}  // namespace utils
}  // namespace tessel
