/*
 * Turns text of unknown content into one line that a terminal shows as plain characters. Printable
 * walks the bytes, asks SequenceLength for the next well-formed UTF-8 character, and copies it or
 * writes an escape, with AppendHex for the numeric ones. Quoted cuts the raw text first and
 * escapes it afterwards, so an escape is never split and the size it reports is that of the input.
 */
#include "tools/tessel-prefs/text_output.h"

#include <cstdint>

namespace tessel {
namespace prefs_tool {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t SequenceLength(const std::string& text, std::size_t i,
                           std::uint32_t* code_point) {
  const auto byte = [&text](std::size_t at) {
    return static_cast<unsigned char>(text[at]);
  };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // min rejects characters written in more bytes than they need: E0 80 80 decodes to 0, below
  // 0x800. The other tests reject values past the end of Unicode, such as F4 90 80 80 for
  // 0x110000, and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return length;
}

void AppendHex(std::uint32_t value, int digits, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out->push_back(kHex[(value >> shift) & 15]);
  }
}

}  // namespace

std::string Printable(const std::string& utf8, bool escape_backslash) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = SequenceLength(utf8, i, &cp);
    // Skips one byte, not a whole sequence, so a good character right after a bad byte is still
    // found.
    if (length == 0) {
      out += "\\x";
      AppendHex(static_cast<unsigned char>(utf8[i]), 2, &out);
      ++i;
      continue;
    }
    switch (cp) {
      case '\\':
        out += escape_backslash ? "\\\\" : "\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0x1B:
        out += "\\e";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          AppendHex(cp, 2, &out);
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
          out += "\\u{";
          AppendHex(cp, 4, &out);
          out += "}";
        } else {
          out.append(utf8, i, length);
        }
    }
    i += length;
  }
  return out;
}

std::string Shortened(const std::string& utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  std::size_t cut = max_bytes;
  // utf8[cut] is the first byte dropped; while it continues a character, the cut moves back
  // towards that character's start. With max_bytes 2, the bytes 61 C3 BC give cut 1 and the result
  // a...
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return utf8.substr(0, cut) + "...";
}

std::string Quoted(const std::string& utf8) {
  std::string quoted =
      "'" + Printable(Shortened(utf8, kMessageQuoteBytes)) + "'";
  if (utf8.size() > kMessageQuoteBytes) {
    quoted += " (" + std::to_string(utf8.size()) + " bytes)";
  }
  return quoted;
}

std::string QuotedPath(const std::string& utf8) {
  return "'" + Printable(utf8) + "'";
}

}  // namespace prefs_tool
}  // namespace tessel
