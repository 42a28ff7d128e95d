// How tessel-prefs reads values from its command line and shows stored ones:
// the kinds a user can name, parsing a command-line value as one of them, and
// the text and JSON forms of a stored Variant.
#ifndef TOOLS_TESSEL_PREFS_VALUE_FORMAT_H_
#define TOOLS_TESSEL_PREFS_VALUE_FORMAT_H_

#include <cmath>
#include <cstdint>
#include <string>

#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "tessel/prefs.h"

namespace tessel {
namespace prefs_tool {

// A kind named on the command line (--type); kAuto when none was named.
enum class ValueKind { kAuto, kInt, kDouble, kBool, kString };

// The names accepted by --type, and the kind of one of them.
const char* const kValueKindNames[] = {"int", "double", "bool", "string"};
ValueKind ValueKindFromName(const std::string& name);

// A command-line value parsed as the kind it will be stored as.
struct ParsedValue {
  ValueKind kind = ValueKind::kString;
  std::int32_t int_value = 0;
  double double_value = 0;
  bool bool_value = false;
  std::string text;  // the UTF-8 text for kString
};

// Parses `text` as `kind`. kAuto picks the kind: "true" and "false" are
// bools, an integer that fits 32 bits an int, any other finite decimal
// number a double, everything else a string. On failure returns false and
// sets `error` to a sentence naming the problem.
bool ParseValue(const std::string& text, ValueKind kind, ParsedValue* value,
                std::string* error);

// UTF-8 for output: unpaired surrogates become U+FFFD, so that the result is
// always well-formed (a JSON reader accepts it).
std::string OutputUtf8(const utils::tessel_ustring& text);

// Whether a command-line argument is well-formed UTF-8 (the library decodes
// anything else to an empty text).
bool IsValidUtf8(const std::string& text);

// The kind of a stored value as the tool names it: "bool", "int", "int64",
// "double", "string", "vector", "dictionary", "empty", ...
std::string KindName(const utils::Variant& value);

// The value for people: bool true/false, integers in decimal, doubles with a
// decimal point or an exponent, strings as they are, vectors and
// dictionaries as compact JSON.
std::string ValueText(const utils::Variant& value);

// The value as a JSON text: strings quoted and escaped, doubles with a
// decimal point or an exponent; values without a JSON form (timestamps,
// key-value pairs, doubles that are not finite) as null.
std::string ValueJson(const utils::Variant& value);

// A double in the form that ValueText gives.
std::string DoubleText(double value);

// Writes a text as a JSON string (see OutputUtf8).
template <typename Writer>
void WriteJsonString(Writer& writer, const utils::tessel_ustring& text) {
  const std::string utf8 = OutputUtf8(text);
  writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()),
                true);
}

// Writes a stored value as JSON, as ValueJson describes. Stored values come
// from the preference files, whose loader limits their nesting.
template <typename Writer>
void WriteJsonValue(Writer& writer, const utils::Variant& value) {
  using utils::Variant;
  switch (value.GetType()) {
    case utils::kBool:
      writer.Bool(value.ToBool());
      return;
    case utils::kInt8:
    case utils::kInt16:
    case utils::kInt32:
      writer.Int(value.ToInt32());
      return;
    case utils::kInt64:
      writer.Int64(value.ToInt64());
      return;
    case utils::kFloat:
    case utils::kDouble:
      if (std::isfinite(value.ToDouble())) {
        writer.Double(value.ToDouble());
      } else {
        writer.Null();
      }
      return;
    case utils::kString:
      WriteJsonString(writer, value.GetString());
      return;
    case utils::kVector:
      writer.StartArray();
      for (const Variant& element : value.GetVector()) {
        WriteJsonValue(writer, element);
      }
      writer.EndArray();
      return;
    case utils::kDictionary:
      writer.StartObject();
      for (const auto& entry : value.GetDictionary()) {
        WriteJsonString(writer, entry.first);
        WriteJsonValue(writer, entry.second);
      }
      writer.EndObject();
      return;
    default:
      writer.Null();
      return;
  }
}

}  // namespace prefs_tool
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_VALUE_FORMAT_H_
