#include "tessel/json_store/json_convert.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <system_error>
#include <tuple>
#include <utility>

#include "tessel/foundation/file_access.h"
#include "tessel/foundation/utf8.h"
#include "tessel/platform/env.h"

namespace tessel {
namespace prefs {
namespace {

using utils::KeyValuePairs;
using utils::VariantMap;
using utils::VariantVector;

// A text taken from a JSON string: its bytes decoded as UTF-8 (ill-formed
// UTF-8 gives an empty text).
tessel_ustring TextOf(const JsonValue& string) {
  tessel_ustring text;
  text.AssignUtf8(string.GetString(), string.GetStringLength());
  return text;
}

// Inserts or replaces `key` in a map filled mostly in its own order: the
// files are written in the maps' order, so the end is the usual place. An
// equal key already there keeps its letter case and takes the new value.
template <typename Map>
void AssignKeepingFirstCase(Map& map, tessel_ustring&& key,
                            typename Map::mapped_type&& value) {
  // The entry is made with an empty value first, so that `value` survives
  // when the key is already there.
  const auto entry =
      map.emplace_hint(map.end(), std::piecewise_construct,
                       std::forward_as_tuple(std::move(key)), std::tuple<>());
  entry->second = std::move(value);
}

// Whether a JSON number, not zero, is at least 1 in magnitude, judged by the
// place of its first non-zero digit and its exponent. A number that no double
// holds is either beyond 1e308 or below 1e-324, far on either side of 1.
bool MagnitudeAtLeastOne(const char* p, const char* end) {
  if (p != end && *p == '-') ++p;
  long long lead = 0;  // decimal exponent of the first non-zero digit
  if (p != end && *p != '0') {
    for (const char* q = p; q != end && *q >= '0' && *q <= '9'; ++q) ++lead;
    --lead;
  } else {
    ++p;  // the integer part "0"
    if (p != end && *p == '.') {
      ++p;
      while (p != end && *p == '0') ++p, --lead;
      --lead;
    }
  }
  while (p != end && *p != 'e' && *p != 'E') ++p;
  if (p != end) {
    ++p;
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    long long exponent = 0;
    for (; p != end; ++p) {
      if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
    }
    lead += negative ? -exponent : exponent;
  }
  return lead >= 0;
}

// Feeds the reader's events into a document, converting each number from its
// text (the reader runs with kParseNumbersAsStringsFlag). RapidJSON's own
// conversion of doubles is off by one unit in the last place for about a
// third of them in its default mode, and its full-precision mode misreads
// some texts (a zero with a large negative exponent, numbers just beyond the
// double range); std::from_chars gives the nearest double, whatever the
// locale. Integers get the kinds that RapidJSON gives them: unsigned 32 and
// 64 bits, then negative 32 and 64 bits, then double.
class ExactNumberHandler {
 public:
  using Ch = char;
  explicit ExactNumberHandler(JsonDocument& document) : document_(document) {}

  bool Null() { return skipped_ > 0 || document_.Null(); }
  bool Bool(bool b) { return skipped_ > 0 || document_.Bool(b); }
  bool Int(int i) { return skipped_ > 0 || document_.Int(i); }
  bool Uint(unsigned i) { return skipped_ > 0 || document_.Uint(i); }
  bool Int64(std::int64_t i) { return skipped_ > 0 || document_.Int64(i); }
  bool Uint64(std::uint64_t i) { return skipped_ > 0 || document_.Uint64(i); }
  bool Double(double d) { return skipped_ > 0 || document_.Double(d); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return skipped_ > 0 || document_.String(s, n, copy);
  }
  bool StartObject() { return Open() ? document_.StartObject() : Skip(); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) {
    return skipped_ > 0 || document_.Key(s, n, copy);
  }
  bool EndObject(rapidjson::SizeType n) {
    return Close() ? document_.EndObject(n) : true;
  }
  bool StartArray() { return Open() ? document_.StartArray() : Skip(); }
  bool EndArray(rapidjson::SizeType n) {
    return Close() ? document_.EndArray(n) : true;
  }

  // `text` is a number as JSON writes it: the reader checked its form.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (skipped_ > 0) return true;
    const char* const end = text + length;
    bool integer = true;
    for (const char* p = text; p != end; ++p) {
      if (*p == '.' || *p == 'e' || *p == 'E') integer = false;
    }
    if (integer) {
      const bool negative = *text == '-';
      std::uint64_t magnitude = 0;
      const auto parsed =
          std::from_chars(text + (negative ? 1 : 0), end, magnitude);
      if (parsed.ec == std::errc() && parsed.ptr == end) {
        constexpr std::uint64_t kInt32Magnitude = 0x80000000u;
        constexpr std::uint64_t kInt64Magnitude = 0x8000000000000000u;
        if (!negative && magnitude <= UINT32_MAX) {
          return document_.Uint(static_cast<unsigned>(magnitude));
        }
        if (!negative) return document_.Uint64(magnitude);
        if (magnitude <= kInt32Magnitude) {
          return document_.Int(
              static_cast<int>(-static_cast<std::int64_t>(magnitude)));
        }
        if (magnitude < kInt64Magnitude) {
          return document_.Int64(-static_cast<std::int64_t>(magnitude));
        }
        if (magnitude == kInt64Magnitude) {
          return document_.Int64(std::numeric_limits<std::int64_t>::min());
        }
      }
      // More digits than 64 bits hold: a double, as below.
    }
    double value = 0;
    const auto parsed =
        std::from_chars(text, end, value, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range) {
      // Beyond the double range: an infinity, which the files write as null;
      // below it: a zero.
      const bool negative = *text == '-';
      value = MagnitudeAtLeastOne(text, end)
                  ? std::numeric_limits<double>::infinity()
                  : 0.0;
      if (negative) value = -value;
    } else if (parsed.ec != std::errc() || parsed.ptr != end) {
      return false;
    }
    return document_.Double(value);
  }

 private:
  // Nesting in the document of a container that starts when `open_`
  // containers are open: the root is 0, a level 1, a category 2, a
  // preference value 3. Containers from here on load as empty values
  // (kMaxValueDepth counts from the preference value), so they are not built
  // at all: each becomes one null, and everything inside it is dropped as it
  // is read. A file's memory then never depends on how deep it nests.
  static constexpr int kFirstSkippedDepth = 3 + kMaxValueDepth;

  // True when the container that starts now is built.
  bool Open() {
    if (skipped_ > 0 || open_ >= kFirstSkippedDepth) return false;
    ++open_;
    return true;
  }
  // Starts or continues skipping; the first skipped container leaves a null.
  bool Skip() {
    if (skipped_++ > 0) return true;
    return document_.Null();
  }
  // True when the container that ends now was built.
  bool Close() {
    if (skipped_ > 0) {
      --skipped_;
      return false;
    }
    --open_;
    return true;
  }

  JsonDocument& document_;
  int open_ = 0;     // built containers open now
  int skipped_ = 0;  // skipped containers open now
};

// Parses a NUL-terminated buffer in place into the document it is given.
class InsituParse {
 public:
  explicit InsituParse(char* text) : text_(text) {}

  bool operator()(JsonDocument& document) {
    rapidjson::InsituStringStream stream(text_);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, NewAllocator>
        reader;
    ExactNumberHandler handler(document);
    result_ =
        reader.Parse<rapidjson::kParseIterativeFlag |
                     rapidjson::kParseInsituFlag |
                     rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
    return !result_.IsError();
  }

  const rapidjson::ParseResult& result() const { return result_; }

 private:
  char* text_;
  rapidjson::ParseResult result_;
};

}  // namespace

Variant JsonToVariant(const JsonValue& value, int depth) {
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

bool ReadLevelObject(const JsonValue& level, CategoryValueMap& target) {
  if (!level.IsObject()) return false;
  CategoryValueMap result;
  for (const auto& category : level.GetObject()) {
    if (!category.value.IsObject()) continue;
    KeyValueMap keys;
    for (const auto& key : category.value.GetObject()) {
      AssignKeepingFirstCase(keys, TextOf(key.name), JsonToVariant(key.value));
    }
    AssignKeepingFirstCase(result, TextOf(category.name), std::move(keys));
  }
  target.swap(result);
  return true;
}

FileLoadResult JsonFileReader::Read(const tessel_ustring& path,
                                    platform::FileIdentity* seen,
                                    platform::FileError* error) {
  using platform::FileErrorKind;
  *seen = platform::FileIdentity();
  if (path.IsEmpty() || path.GetUnits().find(tessel_ustring::Unit{0}) !=
                            tessel_ustring::Units::npos) {
    return FileLoadResult::kMissing;
  }
  *error = platform::QueryFileIdentity(path, seen);
  if (!error->ok()) return FileLoadResult::kUnreadable;
  if (!seen->exists) return FileLoadResult::kMissing;
  std::uint64_t length = 0;
  *error = platform::GetEnv()->ReadWholeFile(path, kMaxPreferenceFileSize,
                                             &bytes_, &length);
  switch (error->kind) {
    case FileErrorKind::kNone:
      break;
    case FileErrorKind::kNotFound:
      // Gone since it was looked at.
      *seen = platform::FileIdentity();
      *error = platform::FileError();
      return FileLoadResult::kMissing;
    case FileErrorKind::kTooLarge:
      return FileLoadResult::kTooLarge;
    case FileErrorKind::kNoMemory:
      throw std::bad_alloc();
    default:
      return FileLoadResult::kUnreadable;
  }
  if (length == 0) return FileLoadResult::kMissing;
  if (utils::Utf8ToUtf16Length(bytes_.get(), static_cast<std::size_t>(length)) <
      0) {
    return FileLoadResult::kNotUtf8;
  }
  // Iterative parsing: no nesting depth can exhaust the stack. Each number
  // reads as the double nearest to its text (ExactNumberHandler), so that
  // every double the writer wrote reads back as itself. The buffer ends in
  // the 0 byte that ReadWholeFile puts after the data.
  InsituParse parse(bytes_.get());
  document_.Populate(parse);
  if (parse.result().IsError()) {
    parse_offset_ = parse.result().Offset();
    parse_error_ = rapidjson::GetParseError_En(parse.result().Code());
    return FileLoadResult::kNotJson;
  }
  if (!document_.IsObject()) return FileLoadResult::kNotObject;
  return FileLoadResult::kLoaded;
}

const JsonValue* JsonFileReader::FindMember(const tessel_ustring& name) const {
  if (!document_.IsObject()) return nullptr;
  const std::string utf8 = name.ToUtf8();
  const auto found = document_.FindMember(JsonValue(rapidjson::StringRef(
      utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()))));
  return found == document_.MemberEnd() ? nullptr : &found->value;
}

// The text buffer starts with room for the usual names and values.
JsonFileWriter::JsonFileWriter() : writer_(buffer_), utf8_(256) {
  writer_.SetIndent(' ', 4);
  writer_.StartObject();
}

void JsonFileWriter::WriteLevelObject(const tessel_ustring& name,
                                      const CategoryValueMap& source) {
  WriteText(name, true);
  writer_.StartObject();
  for (const auto& category : source) {
    WriteText(category.first, true);
    writer_.StartObject();
    for (const auto& key : category.second) {
      WriteText(key.first, true);
      WriteValue(key.second, 0);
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

std::string_view JsonFileWriter::Finish() {
  writer_.EndObject();
  return std::string_view(buffer_.GetString(), buffer_.GetSize());
}

void JsonFileWriter::WriteText(const tessel_ustring& text, bool as_key) {
  const std::size_t most = utils::MaxUtf8Length(text.Length());
  if (utf8_.size() < most) utf8_.resize(most);
  const auto size = static_cast<rapidjson::SizeType>(
      utils::EncodeUtf8(text.CStr(), text.Length(), utf8_.data()));
  if (as_key) {
    writer_.Key(utf8_.data(), size, true);
  } else {
    writer_.String(utf8_.data(), size, true);
  }
}

void JsonFileWriter::WriteValue(const Variant& value, int depth) {
  switch (value.GetType()) {
    case utils::kBool:
      writer_.Bool(value.ToBool());
      return;
    case utils::kInt8:
    case utils::kInt16:
    case utils::kInt32:
      writer_.Int(value.ToInt32());
      return;
    case utils::kInt64:
      writer_.Int64(value.ToInt64());
      return;
    case utils::kFloat:
    case utils::kDouble: {
      const double number = value.ToDouble();
      // JSON has no form for NaN or the infinities; null loads back empty.
      if (std::isfinite(number)) {
        writer_.Double(number);
      } else {
        writer_.Null();
      }
      return;
    }
    case utils::kString:
      WriteText(value.GetString(), false);
      return;
    case utils::kVector:
      if (depth >= kMaxValueDepth) break;
      writer_.StartArray();
      for (const Variant& element : value.GetVector()) {
        WriteValue(element, depth + 1);
      }
      writer_.EndArray();
      return;
    case utils::kDictionary:
      if (depth >= kMaxValueDepth) break;
      writer_.StartObject();
      for (const auto& entry : value.GetDictionary()) {
        WriteText(entry.first, true);
        WriteValue(entry.second, depth + 1);
      }
      writer_.EndObject();
      return;
    case utils::kEmpty:
    case utils::kTimestamp:
    case utils::kKeyValuePairs:
      break;
  }
  writer_.Null();
}

}  // namespace prefs
}  // namespace tessel
