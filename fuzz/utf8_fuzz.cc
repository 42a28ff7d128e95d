// Properties of the UTF-8 codec and the two comparisons of tessel_ustring.
//
// - Any bytes decode either to an empty text or to units that encode back to
//   exactly the same bytes; which of the two, and the units, agree with a
//   plain byte-by-byte decoder written here from the rules of the format.
//   The one exception: the three-byte forms of a high and a low surrogate in
//   a row decode to a surrogate pair, which encodes as the four-byte form of
//   its code point.
// - Any 16-bit units survive an encode and a decode, unpaired surrogates
//   and NUL units included.
// - CompareNoCase is antisymmetric, agrees with equality (Compare == 0 gives
//   CompareNoCase == 0), ignores the letter case of ASCII letters and is
//   transitive, in the "C" locale and in a UTF-8 locale whose upper-case
//   mapping reaches beyond ASCII.
// - CompareNoCaseFixed, whose case mapping is captured in "C" at the start,
//   gives what CompareNoCase gives in "C", in either locale.
#include <fuzzer/FuzzedDataProvider.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tessel/foundation/ustring.h"
#include "tessel/foundation/utf8.h"

namespace {

using tessel::utils::tessel_ustring;
using Unit = tessel_ustring::Unit;
using Units = tessel_ustring::Units;

// Decodes `bytes` one sequence at a time; false when a sequence is
// ill-formed or cut off. Surrogate code points in three-byte form are taken
// as single units. `*reencoded` receives what encoding the units must give:
// the same bytes, but where a high surrogate's three-byte form is directly
// followed by a low surrogate's, the two units make a pair, which encodes as
// the four-byte form of its code point.
bool ReferenceDecode(const std::string& bytes, Units* out,
                     std::string* reencoded) {
  out->clear();
  reencoded->clear();
  bool after_lone_high = false;  // the last sequence was a three-byte high
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    if (lead <= 0x7F) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    std::uint32_t code_point = length == 1   ? lead
                               : length == 2 ? lead & 0x1F
                               : length == 3 ? lead & 0x0F
                                             : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned byte = static_cast<unsigned char>(bytes[i + k]);
      unsigned low = 0x80;
      unsigned high = 0xBF;
      if (k == 1 && lead == 0xE0) low = 0xA0;
      if (k == 1 && lead == 0xF0) low = 0x90;
      if (k == 1 && lead == 0xF4) high = 0x8F;
      if (byte < low || byte > high) return false;
      code_point = code_point << 6 | (byte & 0x3F);
    }
    // Only three-byte forms hold surrogates.
    const bool high = code_point >= 0xD800 && code_point <= 0xDBFF;
    const bool low = code_point >= 0xDC00 && code_point <= 0xDFFF;
    if (code_point > 0xFFFF) {
      code_point -= 0x10000;
      out->push_back(static_cast<Unit>(0xD800 + (code_point >> 10)));
      out->push_back(static_cast<Unit>(0xDC00 + (code_point & 0x3FF)));
    } else {
      out->push_back(static_cast<Unit>(code_point));
    }
    if (low && after_lone_high) {
      const std::uint32_t pair =
          0x10000 +
          ((static_cast<std::uint32_t>((*out)[out->size() - 2]) - 0xD800)
           << 10) +
          (code_point - 0xDC00);
      reencoded->resize(reencoded->size() - 3);
      *reencoded += static_cast<char>(0xF0 | pair >> 18);
      *reencoded += static_cast<char>(0x80 | (pair >> 12 & 0x3F));
      *reencoded += static_cast<char>(0x80 | (pair >> 6 & 0x3F));
      *reencoded += static_cast<char>(0x80 | (pair & 0x3F));
      after_lone_high = false;
    } else {
      reencoded->append(bytes, i, length);
      after_lone_high = high;
    }
    i += length;
  }
  return true;
}

int Sign(int value) { return (value > 0) - (value < 0); }

tessel_ustring FromBytesAsUnits(const std::string& bytes) {
  Units units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(
        static_cast<Unit>(static_cast<unsigned char>(bytes[i]) |
                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return tessel_ustring(std::move(units));
}

// `s` with the letter case of every ASCII letter turned over.
tessel_ustring FlipAsciiCase(const tessel_ustring& s) {
  Units units = s.GetUnits();
  for (Unit& unit : units) {
    if ((unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z')) {
      unit = static_cast<Unit>(unit ^ 0x20);
    }
  }
  return tessel_ustring(std::move(units));
}

void CheckDecode(const std::string& bytes) {
  const tessel_ustring text(bytes);
  Units expected;
  std::string reencoded;
  const bool well_formed = ReferenceDecode(bytes, &expected, &reencoded);
  const std::ptrdiff_t counted =
      tessel::utils::Utf8ToUtf16Length(bytes.data(), bytes.size());
  if (well_formed) {
    FUZZ_CHECK(counted == static_cast<std::ptrdiff_t>(expected.size()));
    FUZZ_CHECK(text.GetUnits() == expected);
    FUZZ_CHECK(text.ToUtf8() == reencoded);
  } else {
    FUZZ_CHECK(counted < 0);
    FUZZ_CHECK(text.IsEmpty());
  }
  // The 8-bit pointer forms stop at the first NUL byte.
  const std::string before_nul = bytes.substr(0, bytes.find('\0'));
  FUZZ_CHECK(tessel_ustring(before_nul.c_str()).GetUnits() ==
             tessel_ustring(before_nul).GetUnits());
}

void CheckRoundTrip(const tessel_ustring& units) {
  const std::string bytes = units.ToUtf8();
  FUZZ_CHECK(bytes.size() ==
             tessel::utils::Utf16ToUtf8Length(units.CStr(), units.Length()));
  const tessel_ustring back(bytes);
  FUZZ_CHECK(back.GetUnits() == units.GetUnits());
  // The one-pass encoder that the file writer uses gives the same bytes.
  std::string encoded(tessel::utils::MaxUtf8Length(units.Length()), '\0');
  encoded.resize(
      tessel::utils::EncodeUtf8(units.CStr(), units.Length(), &encoded[0]));
  FUZZ_CHECK(encoded == bytes);
}

void CheckComparisons(const tessel_ustring& a, const tessel_ustring& b,
                      const tessel_ustring& c) {
  const tessel_ustring* all[] = {&a, &b, &c};
  for (const tessel_ustring* x : all) {
    FUZZ_CHECK(x->CompareNoCase(*x) == 0);
    FUZZ_CHECK(x->CompareNoCase(FlipAsciiCase(*x)) == 0);
    for (const tessel_ustring* y : all) {
      const int no_case = x->CompareNoCase(*y);
      const int exact = x->Compare(*y);
      FUZZ_CHECK(no_case >= -1 && no_case <= 1);
      FUZZ_CHECK(exact >= -1 && exact <= 1);
      FUZZ_CHECK(Sign(no_case) == -Sign(y->CompareNoCase(*x)));
      FUZZ_CHECK(Sign(exact) == -Sign(y->Compare(*x)));
      FUZZ_CHECK(exact != 0 || no_case == 0);
      FUZZ_CHECK((exact == 0) == (x->GetUnits() == y->GetUnits()));
      for (const tessel_ustring* z : all) {
        // A strict weak order: the maps of the store rely on it.
        if (no_case < 0 && y->CompareNoCase(*z) < 0) {
          FUZZ_CHECK(x->CompareNoCase(*z) < 0);
        }
        if (no_case == 0 && y->CompareNoCase(*z) == 0) {
          FUZZ_CHECK(x->CompareNoCase(*z) == 0);
        }
        if (exact < 0 && y->Compare(*z) < 0) FUZZ_CHECK(x->Compare(*z) < 0);
      }
    }
  }
}

// The CompareNoCase results of every ordered pair of the three texts in the
// locale in force.
struct PairResults {
  int no_case[3][3];
};

PairResults NoCaseResults(const tessel_ustring* const (&all)[3]) {
  PairResults results;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      results.no_case[i][j] = all[i]->CompareNoCase(*all[j]);
    }
  }
  return results;
}

void CheckFixedOrder(const tessel_ustring* const (&all)[3],
                     const PairResults& in_c) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      FUZZ_CHECK(all[i]->CompareNoCaseFixed(*all[j]) == in_c.no_case[i][j]);
    }
  }
}

bool have_utf8_locale = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  have_utf8_locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  std::setlocale(LC_CTYPE, "C");
  tessel_ustring::CaptureFixedCaseMapping();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  CheckDecode(all);
  CheckRoundTrip(FromBytesAsUnits(all));

  FuzzedDataProvider provider(data, size);
  const tessel_ustring a =
      FromBytesAsUnits(provider.ConsumeRandomLengthString(64));
  const tessel_ustring b =
      FromBytesAsUnits(provider.ConsumeRandomLengthString(64));
  const tessel_ustring c =
      FromBytesAsUnits(provider.ConsumeRemainingBytesAsString());
  const tessel_ustring* const texts[3] = {&a, &b, &c};
  CheckComparisons(a, b, c);
  const PairResults in_c = NoCaseResults(texts);
  CheckFixedOrder(texts, in_c);
  if (have_utf8_locale) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    CheckComparisons(a, b, c);
    CheckFixedOrder(texts, in_c);
    std::setlocale(LC_CTYPE, "C");
  }
  return 0;
}
