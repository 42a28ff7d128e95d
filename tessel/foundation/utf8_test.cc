#include "tessel/foundation/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessel {
namespace utils {
namespace {

using Unit = tessel_ustring::Unit;
using Units = std::vector<std::uint16_t>;

// Decodes bytes with the codec; false when they are rejected.
bool Decode(const std::string& bytes, Units* units) {
  const std::ptrdiff_t n = Utf8ToUtf16Length(bytes.data(), bytes.size());
  if (n < 0) return false;
  std::vector<Unit> out(static_cast<std::size_t>(n) + 1, Unit(0x5A5A));
  Utf8ToUtf16(bytes.data(), bytes.size(), out.data());
  EXPECT_EQ(out.back(), Unit(0x5A5A)) << "wrote past the counted length";
  units->assign(out.begin(), out.end() - 1);
  return true;
}

std::string Encode(const Units& units) {
  const std::vector<Unit> in(units.begin(), units.end());
  const std::size_t n = Utf16ToUtf8Length(in.data(), in.size());
  std::string out(n + 1, '\x5A');
  Utf16ToUtf8(in.data(), in.size(), &out[0]);
  EXPECT_EQ(out.back(), '\x5A') << "wrote past the counted length";
  out.pop_back();
  return out;
}

struct DecodeCase {
  std::string bytes;
  bool valid;
  Units units;
};

TEST(Utf8Test, DecodesEdgeCases) {
  const std::string nine_ascii = "abcdefghi";
  const DecodeCase cases[] = {
      {"", true, {}},
      {"Caf\xC3\xA9", true, {'C', 'a', 'f', 0xE9}},
      {std::string("a\0b", 3), true, {'a', 0, 'b'}},
      {"\xC2\x80", true, {0x80}},
      {"\xDF\xBF", true, {0x7FF}},
      {"\xE0\xA0\x80", true, {0x800}},
      {"\xEF\xBF\xBF", true, {0xFFFF}},
      {"\xEF\xBB\xBF"
       "a",
       true,
       {0xFEFF, 'a'}},
      {"\xED\xA0\x80", true, {0xD800}},
      {"\xED\xBF\xBF", true, {0xDFFF}},
      {"\xF0\x90\x80\x80", true, {0xD800, 0xDC00}},
      {"\xF0\x9F\x98\x80", true, {0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}},
      // The ASCII fast path hands over to the sequence reader mid-word.
      {"abcdefg\xC3\xA9xyz",
       true,
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xE9, 'x', 'y', 'z'}},
      {nine_ascii + "\xFF", false, {}},
      {"abcdefgh\xE2\x82", false, {}},
      // Cut off by the end of the input.
      {"ab\xE2\x82", false, {}},
      {"\xC3", false, {}},
      {"\xF0\x9F\x98", false, {}},
      // Ill-formed anywhere: the whole input is rejected.
      {"\xFF", false, {}},
      {"ab\xFE"
       "cd",
       false,
       {}},
      {"\x80", false, {}},
      {"a\xBF", false, {}},
      {"\xC0\xAF", false, {}},
      {"\xC1\xBF", false, {}},
      {"\xE0\x80\x80", false, {}},
      {"\xE0\x9F\xBF", false, {}},
      {"\xF0\x8F\xBF\xBF", false, {}},
      {"\xF4\x90\x80\x80", false, {}},
      {"\xF5\x80\x80\x80", false, {}},
      {"\xF8\x88\x80\x80\x80", false, {}},
      {"\xFC\x84\x80\x80\x80\x80", false, {}},
      {"\xC3\x41", false, {}},
      {"\xC3\xC3\xA9", false, {}},
      {"\xE2\x28\xA1", false, {}},
      {"\xE2\x82\x41", false, {}},
      {"\xF0\x9F\x98\x41", false, {}},
      {"\xF0\x9F\x41\x80", false, {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Units units;
    ASSERT_EQ(Decode(c.bytes, &units), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(Encode(units), c.bytes);
  }
}

TEST(Utf8Test, EncodesUnpairedSurrogatesAsThreeBytes) {
  const struct {
    Units units;
    std::string bytes;
  } cases[] = {
      {{0x7F, 0x80, 0x7FF, 0x800}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
      {{0xD800}, "\xED\xA0\x80"},
      {{0xDC00}, "\xED\xB0\x80"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
      {{0xD83D, 'a'},
       "\xED\xA0\xBD"
       "a"},
      {{0xD83D, 0xD83D, 0xDE00}, "\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {{0xFFFF, 0}, std::string("\xEF\xBF\xBF\0", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(Encode(c.units), c.bytes);
    Units back;
    ASSERT_TRUE(Decode(c.bytes, &back));
    EXPECT_EQ(back, c.units);
  }
}

// The shortest UTF-8 form of a code point, written independently of the
// codec.
std::string ReferenceEncode(std::uint32_t cp) {
  std::string out;
  auto put = [&out](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | cp >> 6), put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | cp >> 12), put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | cp >> 18), put(0x80 | (cp >> 12 & 0x3F));
    put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
  }
  return out;
}

// True when a three-byte high surrogate directly precedes a three-byte low
// surrogate: the only well-formed input whose units encode differently.
bool HasSplitSurrogatePair(const std::string& bytes) {
  auto at = [&bytes](std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
  };
  for (std::size_t i = 0; i + 6 <= bytes.size(); ++i) {
    if (at(i) == 0xED && at(i + 1) >= 0xA0 && at(i + 1) <= 0xAF &&
        at(i + 3) == 0xED && at(i + 4) >= 0xB0 && at(i + 4) <= 0xBF) {
      return true;
    }
  }
  return false;
}

// Every input that decodes re-encodes to the same bytes (a surrogate pair
// written as two three-byte sequences aside), and every sequence of units
// survives an encode and decode. Inputs are runs of well-formed
// sequences around the code points where the codec draws its lines, mixed
// with single bytes that may break them.
TEST(Utf8Test, RoundTripsGeneratedInputs) {
  std::mt19937 random(20240611);
  const std::uint32_t edges[] = {0,      0x7F,   0x80,   0x7FF,   0x800,
                                 0xD7FF, 0xD800, 0xDBFF, 0xDC00,  0xDFFF,
                                 0xE000, 0xFEFF, 0xFFFF, 0x10000, 0x10FFFF};
  std::uniform_int_distribution<int> pieces(1, 6);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> edge(0,
                                          sizeof edges / sizeof edges[0] - 1);
  std::uniform_int_distribution<int> offset(-2, 2);
  std::uniform_int_distribution<std::uint32_t> any_code_point(0, 0x10FFFF);
  std::uniform_int_distribution<int> any_byte(0, 255);
  int decoded = 0;
  int rejected = 0;
  int split_pairs = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string bytes;
    for (int k = pieces(random); k > 0; --k) {
      const int roll = percent(random);
      if (roll < 10) {
        bytes.push_back(static_cast<char>(any_byte(random)));
      } else if (roll < 50) {
        bytes += ReferenceEncode(any_code_point(random));
      } else {
        const std::int64_t cp =
            std::int64_t{edges[edge(random)]} + offset(random);
        if (cp >= 0 && cp <= 0x10FFFF) {
          bytes += ReferenceEncode(static_cast<std::uint32_t>(cp));
        }
      }
    }
    Units units;
    if (!Decode(bytes, &units)) {
      ++rejected;
      continue;
    }
    ++decoded;
    if (HasSplitSurrogatePair(bytes)) {
      // The pair re-encodes as one four-byte sequence of the same units.
      ++split_pairs;
      Units again;
      ASSERT_TRUE(Decode(Encode(units), &again));
      ASSERT_EQ(again, units);
      ASSERT_NE(Encode(units), bytes);
    } else {
      ASSERT_EQ(Encode(units), bytes);
    }
  }
  EXPECT_GT(split_pairs, 0);
  // Both outcomes must be reached for the property to mean something.
  EXPECT_GT(decoded, 50000);
  EXPECT_GT(rejected, 10000);

  const std::uint16_t unit_edges[] = {0,      0x7F,   0x80,   0x7FF,
                                      0x800,  0xD7FF, 0xD800, 0xDBFF,
                                      0xDC00, 0xDFFF, 0xE000, 0xFFFF};
  std::uniform_int_distribution<int> unit_pick(
      0, sizeof unit_edges / sizeof unit_edges[0]);
  std::uniform_int_distribution<int> any_unit(0, 0xFFFF);
  for (int round = 0; round < 300000; ++round) {
    Units units(static_cast<std::size_t>(pieces(random) * 2));
    for (auto& u : units) {
      const int k = unit_pick(random);
      u = k < static_cast<int>(sizeof unit_edges / sizeof unit_edges[0])
              ? unit_edges[k]
              : static_cast<std::uint16_t>(any_unit(random));
    }
    Units back;
    ASSERT_TRUE(Decode(Encode(units), &back));
    ASSERT_EQ(back, units);
  }
}

// The one-pass encoder (which Utf16ToUtf8 also uses) writes exactly the
// number of bytes that the counting pass gives, returns that number, and
// writes nothing past them; the bytes themselves are checked by the tables
// above and by decoding with the reference decoder.
void ExpectEncodesLikeTheCountingEncoder(const Units& units) {
  const std::vector<Unit> in(units.begin(), units.end());
  const std::string expected = Encode(units);
  const std::size_t room = MaxUtf8Length(in.size());
  ASSERT_GE(room, expected.size());
  std::string out(room + 1, '\x5A');
  const std::size_t written = EncodeUtf8(in.data(), in.size(), &out[0]);
  ASSERT_EQ(written, expected.size()) << ::testing::PrintToString(units);
  ASSERT_EQ(out.substr(0, written), expected)
      << ::testing::PrintToString(units);
  ASSERT_EQ(out.substr(written), std::string(room + 1 - written, '\x5A'))
      << "wrote past its result";
}

TEST(Utf8Test, OnePassEncoderAgreesWithTheCountingEncoder) {
  const Units table[] = {
      {},
      {'a'},
      {'a', 'b', 'c'},
      {'a', 'b', 'c', 'd'},
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'},
      {0, 'a', 0, 0},
      {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF},
      {'a', 'b', 'c', 0xE9, 'd', 'e', 'f', 'g'},
      {0xD83D, 0xDE00},
      {'a', 'b', 'c', 0xD83D, 0xDE00, 'd'},
      // Unpaired surrogates stand for themselves, three bytes each.
      {0xD800},
      {'a', 'b', 'c', 'd', 0xDBFF},
      {0xD800, 'a', 'b', 'c', 'd'},
      {0xDC00, 0xD800},
      {0xD800, 0xD800, 0xDC00},
      {0xDFFF, 'x'},
  };
  for (const Units& units : table) ExpectEncodesLikeTheCountingEncoder(units);
  EXPECT_THROW(MaxUtf8Length(SIZE_MAX / 3 + 1), std::length_error);

  // ASCII runs of every length around the blocks of four, between units of
  // every width and unpaired and paired surrogates.
  const std::uint16_t others[] = {0x80,   0x7FF,  0x800,  0xD7FF, 0xD800,
                                  0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
  std::mt19937 random(20240614);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 100000; ++round) {
    Units units;
    for (std::size_t piece = pick(5); piece > 0; --piece) {
      for (std::size_t k = pick(10); k > 0; --k) {
        units.push_back(static_cast<std::uint16_t>(pick(0x80)));
      }
      for (std::size_t k = pick(3); k > 0; --k) {
        units.push_back(others[pick(std::size(others))]);
      }
    }
    ExpectEncodesLikeTheCountingEncoder(units);
  }
}

// An independent decoder: a sequence is accepted when its bits, re-encoded
// in the shortest form, give back the same bytes, and its code point is at
// most U+10FFFF (surrogate code points included).
bool ReferenceDecode(const std::string& bytes, Units* units) {
  units->clear();
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t n;
    std::uint32_t cp;
    if ((lead & 0x80) == 0) {
      n = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      n = 2, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 4, cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + n > bytes.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    const std::size_t shortest = cp < 0x80      ? 1
                                 : cp < 0x800   ? 2
                                 : cp < 0x10000 ? 3
                                                : 4;
    if (shortest != n || cp > 0x10FFFF) return false;
    if (cp < 0x10000) {
      units->push_back(static_cast<std::uint16_t>(cp));
    } else {
      units->push_back(
          static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units->push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    }
    i += n;
  }
  return true;
}

// Long ASCII stretches are skipped in blocks; a sequence of any kind at any
// place in or around a block still counts, decodes or rejects as it should,
// and what decodes encodes back to the same bytes.
TEST(Utf8Test, AgreesWithReferenceAroundAsciiBlocks) {
  const std::string sequences[] = {
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xA0\x80",
      "\x80",     "\xFF",         "\xC0\xAF",         "\xE2\x82"};
  Units expected;
  Units units;
  for (std::size_t length = 0; length <= 72; ++length) {
    for (std::size_t place = 0; place <= length; ++place) {
      for (const std::string& sequence : sequences) {
        std::string bytes(length, 'a');
        bytes.insert(place, sequence);
        const bool valid = ReferenceDecode(bytes, &expected);
        const bool decoded = Decode(bytes, &units);
        ASSERT_EQ(decoded, valid) << ::testing::PrintToString(bytes);
        if (valid) {
          ASSERT_EQ(units, expected) << ::testing::PrintToString(bytes);
          ASSERT_EQ(Encode(units), bytes) << ::testing::PrintToString(bytes);
        }
      }
    }
  }
}

TEST(Utf8Test, AgreesWithReferenceOnAllShortInputs) {
  std::string bytes;
  Units expected;
  Units units;
  std::vector<Unit> out(4);
  for (std::uint32_t size = 1; size <= 3; ++size) {
    bytes.assign(size, '\0');
    for (std::uint32_t value = 0; value < (1u << (8 * size)); ++value) {
      for (std::uint32_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<char>(value >> (8 * k));
      }
      const bool valid = ReferenceDecode(bytes, &expected);
      const std::ptrdiff_t n = Utf8ToUtf16Length(bytes.data(), size);
      if (!valid) {
        ASSERT_LT(n, 0) << ::testing::PrintToString(bytes);
        continue;
      }
      ASSERT_EQ(n, static_cast<std::ptrdiff_t>(expected.size()))
          << ::testing::PrintToString(bytes);
      Utf8ToUtf16(bytes.data(), size, out.data());
      units.assign(out.begin(), out.begin() + n);
      ASSERT_EQ(units, expected) << ::testing::PrintToString(bytes);
    }
  }
}

}  // namespace
}  // namespace utils
}  // namespace tessel
