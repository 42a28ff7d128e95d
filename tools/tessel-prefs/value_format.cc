/*
 * Turns command-line text into typed values and stored Variants back into text. ParseValue settles
 * the kind first and then checks the whole text against it, so automatic and named kinds pass
 * through the same checks. In the other direction, ValueText formats scalars itself and hands
 * containers to ValueJson, which runs the header's WriteJsonValue over an in-memory buffer. Both
 * routes send strings through OutputUtf8, which turns UTF-16 units into UTF-8. No state is kept
 * between calls.
 */
#include "tools/tessel-prefs/value_format.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "tools/tessel-prefs/text_output.h"

namespace tessel {
namespace prefs_tool {
namespace {

// Picks the sequence length from the size of `cp`, then puts six bits in each trailing byte.
// U+20AC takes the three-byte branch and gives E2 82 AC. Nothing here rejects surrogates or values
// above 0x10FFFF; OutputUtf8 never passes either.
void AppendCodePoint(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// from_chars stops quietly at the first character it cannot use, so success alone would accept
// "12x". The end pointer must also reach the end of the text.
bool WholeText(const std::from_chars_result& result, const std::string& text) {
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

// Matching is exact and case-sensitive. An unknown name gives kAuto, the same as no choice, so a
// caller that wants to reject one has to check it separately.
ValueKind ValueKindFromName(const std::string& name) {
  if (name == "int") return ValueKind::kInt;
  if (name == "double") return ValueKind::kDouble;
  if (name == "bool") return ValueKind::kBool;
  if (name == "string") return ValueKind::kString;
  return ValueKind::kAuto;
}

// On success only `kind` and the field that belongs to it are written; on failure `value` is left
// untouched.
bool ParseValue(const std::string& text, ValueKind kind, ParsedValue* value,
                std::string* error) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  switch (kind) {
    case ValueKind::kAuto: {
      if (text == "true" || text == "false") {
        return ParseValue(text, ValueKind::kBool, value, error);
      }
      // The order of the attempts decides the kind: "5" would also parse as a double, so int goes
      // first. "2147483648" overflows here and becomes a double, while empty text fails both
      // numeric attempts and becomes a string.
      std::int32_t i = 0;
      if (WholeText(std::from_chars(begin, end, i), text)) {
        return ParseValue(text, ValueKind::kInt, value, error);
      }
      double d = 0;
      // from_chars also reads "inf" and "nan"; the finite check leaves those words to be strings.
      if (WholeText(std::from_chars(begin, end, d), text) && std::isfinite(d)) {
        return ParseValue(text, ValueKind::kDouble, value, error);
      }
      return ParseValue(text, ValueKind::kString, value, error);
    }
    case ValueKind::kInt: {
      std::int32_t i = 0;
      const auto result = std::from_chars(begin, end, i);
      // On overflow from_chars still moves past all the digits, so reaching the end means a
      // well-formed but too large integer. "99999999999x" gets the other message.
      if (result.ec == std::errc::result_out_of_range && result.ptr == end) {
        *error =
            Quoted(text) + " does not fit an int (-2147483648 to 2147483647)";
        return false;
      }
      if (!WholeText(result, text)) {
        *error = Quoted(text) + " is not an int (a decimal integer)";
        return false;
      }
      value->kind = ValueKind::kInt;
      value->int_value = i;
      return true;
    }
    case ValueKind::kDouble: {
      double d = 0;
      const auto result = std::from_chars(begin, end, d);
      if (!WholeText(result, text) || !std::isfinite(d)) {
        *error = Quoted(text) + " is not a finite decimal number";
        return false;
      }
      value->kind = ValueKind::kDouble;
      value->double_value = d;
      return true;
    }
    case ValueKind::kBool:
      if (text != "true" && text != "false") {
        *error = Quoted(text) + " is not a bool (true or false)";
        return false;
      }
      value->kind = ValueKind::kBool;
      value->bool_value = text == "true";
      return true;
    case ValueKind::kString:
      if (!IsValidUtf8(text)) {
        *error = "the value is not valid UTF-8";
        return false;
      }
      value->kind = ValueKind::kString;
      value->text = text;
      return true;
  }
  return false;
}

std::string OutputUtf8(const utils::tessel_ustring& text) {
  const auto& units = text.GetUnits();
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Going through uint16_t keeps a signed unit type from sign-extending, which would break the
    // surrogate range tests.
    const std::uint32_t unit = static_cast<std::uint16_t>(units[i]);
    if (IsHighSurrogate(unit) && i + 1 < units.size() &&
        IsLowSurrogate(static_cast<std::uint16_t>(units[i + 1]))) {
      // The increment consumes the low half, so the loop doesn't visit it again as an unpaired
      // surrogate.
      const std::uint32_t low = static_cast<std::uint16_t>(units[++i]);
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendCodePoint(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendCodePoint(0xFFFD, &out);
    } else {
      AppendCodePoint(unit, &out);
    }
  }
  return out;
}

bool IsValidUtf8(const std::string& text) {
  // Empty text is valid but also decodes to empty, so it must be accepted before the test below.
  if (text.empty()) return true;
  // The library's decoder is the reference: it gives empty text for
  // anything ill-formed.
  return !utils::tessel_ustring(text).IsEmpty();
}

std::string KindName(const utils::Variant& value) {
  switch (value.GetType()) {
    case utils::kEmpty:
      return "empty";
    case utils::kBool:
      return "bool";
    case utils::kInt8:
      return "int8";
    case utils::kInt16:
      return "int16";
    case utils::kInt32:
      return "int";
    case utils::kInt64:
      return "int64";
    case utils::kFloat:
      return "float";
    case utils::kDouble:
      return "double";
    case utils::kString:
      return "string";
    case utils::kTimestamp:
      return "timestamp";
    case utils::kVector:
      return "vector";
    case utils::kDictionary:
      return "dictionary";
    case utils::kKeyValuePairs:
      return "pairs";
  }
  return "unknown";
}

std::string DoubleText(double value) {
  // JSON has no form for these, and the writer by default refuses them and leaves the buffer
  // empty, so they are spelled out first.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.Double(value);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string ValueText(const utils::Variant& value) {
  switch (value.GetType()) {
    case utils::kBool:
      return value.ToBool() ? "true" : "false";
    case utils::kInt8:
    case utils::kInt16:
    case utils::kInt32:
      return std::to_string(value.ToInt32());
    case utils::kInt64:
      return std::to_string(value.ToInt64());
    case utils::kFloat:
    case utils::kDouble:
      return DoubleText(value.ToDouble());
    case utils::kString:
      return OutputUtf8(value.GetString());
    // Vectors and dictionaries become compact JSON; the remaining kinds, such as empty and
    // timestamp, come out as "null".
    default:
      return ValueJson(value);
  }
}

std::string ValueJson(const utils::Variant& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  WriteJsonValue(writer, value);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace prefs_tool
}  // namespace tessel
