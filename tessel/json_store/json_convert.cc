#include "tessel/json_store/json_convert.h"

#include <rapidjson/error/en.h>

#include <cmath>
#include <iterator>
#include <utility>

#include "tessel/foundation/file_access.h"
#include "tessel/foundation/utf8.h"

namespace tessel {
namespace prefs {
namespace {

using utils::KeyValuePairs;
using utils::VariantMap;
using utils::VariantVector;
using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// A text taken from a JSON string: its bytes decoded as UTF-8 (ill-formed
// UTF-8 gives an empty text).
tessel_ustring TextOf(const rapidjson::Value& string) {
  tessel_ustring text;
  text.AssignUtf8(string.GetString(), string.GetStringLength());
  return text;
}

// Writes a name (as_key) or a string value as its UTF-8 bytes.
void WriteText(Writer& writer, const tessel_ustring& text, bool as_key) {
  const std::string utf8 = text.ToUtf8();
  const auto size = static_cast<rapidjson::SizeType>(utf8.size());
  if (as_key) {
    writer.Key(utf8.data(), size, true);
  } else {
    writer.String(utf8.data(), size, true);
  }
}

// Inserts or replaces `key` in a map filled mostly in its own order: the
// files are written in the maps' order, so the end is the usual place.
template <typename Map, typename Value>
void AssignKeepingFirstCase(Map& map, tessel_ustring&& key, Value&& value) {
  if (map.empty() || map.key_comp()(std::prev(map.end())->first, key)) {
    map.emplace_hint(map.end(), std::move(key), std::forward<Value>(value));
    return;
  }
  auto found = map.find(key);
  if (found == map.end()) {
    map.emplace(std::move(key), std::forward<Value>(value));
  } else {
    found->second = std::forward<Value>(value);
  }
}

}  // namespace

void VariantToJson(const Variant& value, Writer& writer, int depth) {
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
    case utils::kDouble: {
      const double number = value.ToDouble();
      // JSON has no form for NaN or the infinities; null loads back empty.
      if (std::isfinite(number)) {
        writer.Double(number);
      } else {
        writer.Null();
      }
      return;
    }
    case utils::kString:
      WriteText(writer, value.GetString(), false);
      return;
    case utils::kVector:
      if (depth >= kMaxValueDepth) break;
      writer.StartArray();
      for (const Variant& element : value.GetVector()) {
        VariantToJson(element, writer, depth + 1);
      }
      writer.EndArray();
      return;
    case utils::kDictionary:
      if (depth >= kMaxValueDepth) break;
      writer.StartObject();
      for (const auto& entry : value.GetDictionary()) {
        WriteText(writer, entry.first, true);
        VariantToJson(entry.second, writer, depth + 1);
      }
      writer.EndObject();
      return;
    case utils::kEmpty:
    case utils::kTimestamp:
    case utils::kKeyValuePairs:
      break;
  }
  writer.Null();
}

Variant JsonToVariant(const rapidjson::Value& value, int depth) {
  if (value.IsUint()) {
    // The same 32 bits: 2147483648 and above come back negative.
    return Variant(static_cast<std::uint32_t>(value.GetUint()));
  }
  if (value.IsInt()) return Variant(static_cast<std::int32_t>(value.GetInt()));
  if (value.IsUint64()) {
    return Variant(static_cast<std::uint64_t>(value.GetUint64()));
  }
  if (value.IsInt64()) {
    return Variant(static_cast<std::int64_t>(value.GetInt64()));
  }
  if (value.IsDouble()) return Variant(value.GetDouble());
  if (value.IsBool()) return Variant(value.GetBool());
  if (value.IsObject()) {
    if (depth >= kMaxValueDepth) return Variant();
    Variant result{VariantMap()};
    VariantMap& map = result.GetDictionary();
    for (const auto& member : value.GetObject()) {
      // emplace keeps the first occurrence of a repeated name.
      map.emplace(TextOf(member.name), JsonToVariant(member.value, depth + 1));
    }
    return result;
  }
  if (value.IsArray()) {
    if (depth >= kMaxValueDepth) return Variant();
    Variant result{VariantVector()};
    VariantVector& vector = result.GetVector();
    vector.reserve(value.Size());
    for (const auto& element : value.GetArray()) {
      vector.push_back(JsonToVariant(element, depth + 1));
    }
    return result;
  }
  if (value.IsString()) return Variant(TextOf(value));
  return Variant();
}

bool ReadLevelObject(const rapidjson::Value& level, CategoryValueMap& target) {
  if (!level.IsObject()) return false;
  target.clear();
  for (const auto& category : level.GetObject()) {
    if (!category.value.IsObject()) continue;
    KeyValueMap keys;
    for (const auto& key : category.value.GetObject()) {
      AssignKeepingFirstCase(keys, TextOf(key.name), JsonToVariant(key.value));
    }
    AssignKeepingFirstCase(target, TextOf(category.name), std::move(keys));
  }
  return true;
}

FileLoadResult JsonFileReader::Read(const tessel_ustring& path) {
  if (!utils::EntryExists(path)) return FileLoadResult::kMissing;
  std::uint64_t length = 0;
  bytes_.reset(utils::ReadFileBytes(path, &length));
  if (bytes_ == nullptr) return FileLoadResult::kUnreadable;
  if (length == 0) return FileLoadResult::kMissing;
  if (utils::Utf8ToUtf16Length(bytes_.get(), static_cast<std::size_t>(length)) <
      0) {
    return FileLoadResult::kNotUtf8;
  }
  // Iterative parsing: no nesting depth can exhaust the stack. Full-precision
  // numbers: the writer puts out the digits that identify each double, and
  // only an exact parse gives that same double back, so values do not drift
  // from one save to the next. The buffer ends in the 0 byte that
  // ReadFileBytes puts after the data.
  document_.ParseInsitu<rapidjson::kParseIterativeFlag |
                        rapidjson::kParseFullPrecisionFlag>(bytes_.get());
  if (document_.HasParseError()) {
    parse_offset_ = document_.GetErrorOffset();
    parse_error_ = rapidjson::GetParseError_En(document_.GetParseError());
    return FileLoadResult::kNotJson;
  }
  if (!document_.IsObject()) return FileLoadResult::kNotObject;
  return FileLoadResult::kLoaded;
}

const rapidjson::Value* JsonFileReader::FindMember(
    const tessel_ustring& name) const {
  if (!document_.IsObject()) return nullptr;
  const std::string utf8 = name.ToUtf8();
  const auto found = document_.FindMember(rapidjson::Value(rapidjson::StringRef(
      utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()))));
  return found == document_.MemberEnd() ? nullptr : &found->value;
}

JsonFileWriter::JsonFileWriter() : writer_(buffer_) {
  writer_.SetIndent(' ', 4);
  writer_.StartObject();
}

void JsonFileWriter::WriteLevelObject(const tessel_ustring& name,
                                      const CategoryValueMap& source) {
  WriteText(writer_, name, true);
  writer_.StartObject();
  for (const auto& category : source) {
    WriteText(writer_, category.first, true);
    writer_.StartObject();
    for (const auto& key : category.second) {
      WriteText(writer_, key.first, true);
      VariantToJson(key.second, writer_);
    }
    writer_.EndObject();
  }
  writer_.EndObject();
}

void JsonFileWriter::WriteTimestamp(const char* name,
                                    std::uint64_t milliseconds) {
  writer_.Key(name);
  writer_.Uint64(milliseconds);
}

std::string JsonFileWriter::Finish() {
  writer_.EndObject();
  return std::string(buffer_.GetString(), buffer_.GetSize());
}

}  // namespace prefs
}  // namespace tessel
