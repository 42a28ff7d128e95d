#include "tessel/foundation/case_mapping.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <locale.h>
#endif

#include "tessel/foundation/ustring.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace utils {
namespace {

using testing::FromUnits;

// Locales that fold U+00E9 to U+00C9, and Turkish ones, as the C libraries
// we build with name them.
using LocaleNames = std::vector<const char*>;
const LocaleNames kFoldingLocales = {"C.UTF-8", "C.utf8", "en_US.UTF-8",
                                     "English_United States.1252"};
const LocaleNames kTurkishLocales = {"tr_TR.UTF-8", "tr_TR.utf8",
                                     "Turkish_Turkey.1254"};

// Selects, for LC_CTYPE, the first of `names` that the C library knows and
// that passes `usable`; restores the locale it found when it ends.
class ScopedCtype {
 public:
  explicit ScopedCtype(
      const LocaleNames& names, bool (*usable)() = [] { return true; })
      : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    for (const char* name : names) {
      if (std::setlocale(LC_CTYPE, name) != nullptr && usable()) {
        name_ = name;
        return;
      }
    }
    std::setlocale(LC_CTYPE, saved_.c_str());
  }
  ~ScopedCtype() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  ScopedCtype(const ScopedCtype&) = delete;
  ScopedCtype& operator=(const ScopedCtype&) = delete;

  // The selected locale, or null when none of the names was usable.
  const char* name() const { return name_; }

 private:
  std::string saved_;
  const char* name_ = nullptr;
};

bool FoldsEAcute() { return std::towupper(0xE9) == 0xC9; }

// The name of a locale that folds U+00E9, or "" when there is none.
std::string FoldingLocaleName() {
  const ScopedCtype folding(kFoldingLocales, FoldsEAcute);
  return folding.name() != nullptr ? folding.name() : "";
}

const tessel_ustring kSmallE = FromUnits({0xE9});    // é
const tessel_ustring kCapitalE = FromUnits({0xC9});  // É

TEST(CaseMappingTest, KeepsTheLocaleOfItsCapture) {
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  const std::unique_ptr<const CaseMapping> c_mapping =
      CaseMapping::CaptureCurrentLocale();
  std::unique_ptr<const CaseMapping> folding_mapping;
  {
    const ScopedCtype folding(kFoldingLocales, FoldsEAcute);
    if (folding.name() == nullptr) GTEST_SKIP() << "no locale folds U+00E9";
    folding_mapping = CaseMapping::CaptureCurrentLocale();
    // The mapping captured in "C" stays that of "C".
    EXPECT_EQ(c_mapping->Upper(0xE9), 0xE9);
    EXPECT_NE(CompareNoCaseWith(kSmallE, kCapitalE, *c_mapping), 0);
    EXPECT_EQ(kSmallE.CompareNoCase(kCapitalE), 0);
  }
  // Back in "C", the other one still folds as its locale did.
  EXPECT_NE(kSmallE.CompareNoCase(kCapitalE), 0);
  EXPECT_EQ(folding_mapping->Upper(0xE9), 0xC9);
  EXPECT_EQ(CompareNoCaseWith(kSmallE, kCapitalE, *folding_mapping), 0);
  for (const CaseMapping* mapping : {c_mapping.get(), folding_mapping.get()}) {
    EXPECT_EQ(mapping->Upper('a'), 'A');
    EXPECT_EQ(mapping->Upper('z'), 'Z');
    EXPECT_EQ(mapping->Upper('_'), '_');
    EXPECT_EQ(mapping->Upper(0xD800), 0xD800);
    EXPECT_EQ(mapping->Upper(0xDFFF), 0xDFFF);
  }
}

#if !defined(_WIN32)
// towupper follows a locale that the thread selected for itself; so does
// the capture.
TEST(CaseMappingTest, CapturesTheThreadsOwnLocale) {
  const std::string name = FoldingLocaleName();
  if (name.empty()) GTEST_SKIP() << "no locale folds U+00E9";
  const locale_t own = newlocale(LC_CTYPE_MASK, name.c_str(), locale_t{});
  ASSERT_NE(own, locale_t{});
  const locale_t previous = uselocale(own);
  const std::unique_ptr<const CaseMapping> mapping =
      CaseMapping::CaptureCurrentLocale();
  uselocale(previous);
  freelocale(own);
  EXPECT_EQ(mapping->Upper(0xE9), 0xC9);
}
#endif

// With the mapping of the locale in force, the comparison gives what
// CompareNoCase gives; every pair of texts of one and two units from an
// alphabet of ASCII letters and signs, Latin letters with case, letters that
// fold to ASCII in some locales, surrogates and NUL.
TEST(CaseMappingTest, AgreesWithCompareNoCaseUnderTheSameLocale) {
  const unsigned alphabet[] = {'a',   'A',    'i',    'I',    's',   'S',
                               '_',   '@',    0,      0xE9,   0xC9,  0xDF,
                               0x130, 0x131,  0x17F,  0x1C6,  0x3C3, 0x3A3,
                               0x3C2, 0xFF41, 0xD800, 0xDC00, 0xFFFF};
  std::vector<tessel_ustring> texts;
  for (const unsigned x : alphabet) {
    texts.push_back(FromUnits({x}));
    for (const unsigned y : alphabet) texts.push_back(FromUnits({x, y}));
  }
  for (const LocaleNames& names :
       {LocaleNames{"C"}, kFoldingLocales, kTurkishLocales}) {
    const ScopedCtype selected(names);
    if (selected.name() == nullptr) continue;
    SCOPED_TRACE(selected.name());
    const std::unique_ptr<const CaseMapping> mapping =
        CaseMapping::CaptureCurrentLocale();
    int mismatches = 0;
    for (const tessel_ustring& a : texts) {
      for (const tessel_ustring& b : texts) {
        if (CompareNoCaseWith(a, b, *mapping) != a.CompareNoCase(b) &&
            ++mismatches <= 5) {
          ADD_FAILURE() << ::testing::PrintToString(a.GetUnits()) << " vs "
                        << ::testing::PrintToString(b.GetUnits());
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// ASCII letters fold arithmetically in every locale: under a Turkish locale,
// whose towupper maps "i" to U+0130, "i" and "I" remain one name, and U+0130
// stays a name of its own.
TEST(CaseMappingTest, TurkishLocaleKeepsAsciiLettersOneName) {
  const ScopedCtype turkish(kTurkishLocales);
  if (turkish.name() == nullptr) {
    GTEST_SKIP() << "no Turkish locale here; generate one with "
                    "'localedef -i tr_TR -f UTF-8 tr_TR.UTF-8'";
  }
  SCOPED_TRACE(std::string(turkish.name()) +
               ", towupper('i') = " + std::to_string(std::towupper('i')));
  const std::unique_ptr<const CaseMapping> mapping =
      CaseMapping::CaptureCurrentLocale();
  EXPECT_EQ(mapping->Upper('i'), 'I');
  const tessel_ustring dotted_capital = FromUnits({0x130});  // İ
  const struct {
    tessel_ustring a;
    tessel_ustring b;
    int expected;
  } cases[] = {
      {"i", "I", 0},
      {"Index", "INDEX", 0},
      {"file", "FILE", 0},
      {"i", dotted_capital, -1},
      {"I", dotted_capital, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.ToUtf8() + " vs " + c.b.ToUtf8());
    EXPECT_EQ(c.a.CompareNoCase(c.b), c.expected);
    EXPECT_EQ(c.b.CompareNoCase(c.a), -c.expected);
    EXPECT_EQ(c.a.CompareNoCaseFixed(c.b), c.expected);
    EXPECT_EQ(CompareNoCaseWith(c.a, c.b, *mapping), c.expected);
    EXPECT_EQ(CompareNoCaseWith(c.b, c.a, *mapping), -c.expected);
  }
}

// The process's mapping for ordering is captured once: by
// CaptureFixedCaseMapping, or by the first comparison that folds a unit
// outside ASCII (one that stays in ASCII leaves it alone). Each child is a
// fresh process: it captures in one locale, switches to the other and checks
// that the order kept the first one, while CompareNoCase follows the switch.
int CheckFixedOrderAcrossASwitch(const std::vector<std::string>& args) {
  const std::string& how = args.at(0);
  const char* first = args.at(1).c_str();
  const char* second = args.at(2).c_str();
  if (std::setlocale(LC_CTYPE, first) == nullptr) return 10;
  const bool first_folds = kSmallE.CompareNoCase(kCapitalE) == 0;
  if (tessel_ustring("a").CompareNoCaseFixed("B") != -1) return 11;
  if (how == "capture") {
    tessel_ustring::CaptureFixedCaseMapping();
  } else if ((kSmallE.CompareNoCaseFixed(kCapitalE) == 0) != first_folds) {
    return 12;
  }
  if (std::setlocale(LC_CTYPE, second) == nullptr) return 13;
  if ((kSmallE.CompareNoCase(kCapitalE) == 0) == first_folds) return 14;
  // Again, a second time, and in the other direction.
  tessel_ustring::CaptureFixedCaseMapping();
  const int fixed = kSmallE.CompareNoCaseFixed(kCapitalE);
  if ((fixed == 0) != first_folds) return 15;
  if (kCapitalE.CompareNoCaseFixed(kSmallE) != -fixed) return 16;
  return 0;
}

TESSEL_TEST_CHILD(fixed_order) { return CheckFixedOrderAcrossASwitch(args); }

TEST(CaseMappingTest, OrderingKeepsTheLocaleOfItsCapture) {
  const std::string name = FoldingLocaleName();
  if (name.empty()) GTEST_SKIP() << "no locale folds U+00E9";
  for (const char* how : {"capture", "compare"}) {
    EXPECT_EQ(testing::RunChild("fixed_order", {how, "C", name}), 0)
        << how << " in C, then " << name;
    EXPECT_EQ(testing::RunChild("fixed_order", {how, name, "C"}), 0)
        << how << " in " << name << ", then C";
  }
}

}  // namespace
}  // namespace utils
}  // namespace tessel
