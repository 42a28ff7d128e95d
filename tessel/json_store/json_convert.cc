#include "tessel/json_store/json_convert.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <tuple>
#include <utility>

#include "tessel/foundation/file_access.h"
#include "tessel/foundation/utf8.h"
#include "tessel/json_store/no_case_hash.h"
#include "tessel/platform/env.h"

namespace tessel {
namespace prefs {
namespace {

using utils::KeyValuePairs;
using utils::VariantMap;
using utils::VariantVector;

// A text taken from a JSON string: its bytes decoded as UTF-8 (ill-formed
// UTF-8 gives an empty text).
tessel_ustring TextOf(const char* bytes, std::size_t length) {
  tessel_ustring text;
  text.AssignUtf8(bytes, length);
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

// A JSON number read from its text.
struct Number {
  enum Kind { kUnsigned32, kUnsigned64, kSigned32, kSigned64, kDouble };
  Kind kind = kDouble;
  std::uint64_t magnitude = 0;  // integers: the value without its sign
  bool negative = false;
  double value = 0;
};

// Reads `text`, a number as JSON writes it (the reader checked its form).
// Each number reads as the double nearest to its text, whatever the locale,
// so that every double the writer wrote reads back as itself (RapidJSON's own
// conversion is off by one unit in the last place for about a third of them
// in its default mode, and its full-precision mode misreads some texts).
// Integers get the kinds that RapidJSON gives them: unsigned 32 and 64 bits,
// then negative 32 and 64 bits (a negative zero is unsigned), then double.
// False when the text does not read.
bool ReadNumber(const char* text, std::size_t length, Number* number) {
  const char* const end = text + length;
  bool integer = true;
  for (const char* p = text; p != end; ++p) {
    if (*p == '.' || *p == 'e' || *p == 'E') integer = false;
  }
  number->negative = *text == '-';
  if (integer) {
    std::uint64_t magnitude = 0;
    const auto parsed =
        std::from_chars(text + (number->negative ? 1 : 0), end, magnitude);
    if (parsed.ec == std::errc() && parsed.ptr == end) {
      constexpr std::uint64_t kInt32Magnitude = 0x80000000u;
      constexpr std::uint64_t kInt64Magnitude = 0x8000000000000000u;
      number->magnitude = magnitude;
      if (!number->negative || magnitude == 0) {
        number->negative = false;
        number->kind =
            magnitude <= UINT32_MAX ? Number::kUnsigned32 : Number::kUnsigned64;
        return true;
      }
      if (magnitude <= kInt32Magnitude) {
        number->kind = Number::kSigned32;
        return true;
      }
      if (magnitude <= kInt64Magnitude) {
        number->kind = Number::kSigned64;
        return true;
      }
    }
    // More digits than 64 bits hold: a double, as below.
  }
  number->kind = Number::kDouble;
  double value = 0;
  const auto parsed =
      std::from_chars(text, end, value, std::chars_format::general);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Beyond the double range: an infinity, which the files write as null;
    // below it: a zero.
    value = MagnitudeAtLeastOne(text, end)
                ? std::numeric_limits<double>::infinity()
                : 0.0;
    if (*text == '-') value = -value;
  } else if (parsed.ec != std::errc() || parsed.ptr != end) {
    return false;
  }
  number->value = value;
  return true;
}

Variant VariantOf(const Number& number) {
  switch (number.kind) {
    case Number::kUnsigned32:
      // The same 32 bits: 2147483648 and above come back negative.
      return Variant(static_cast<std::uint32_t>(number.magnitude));
    case Number::kUnsigned64:
      return Variant(number.magnitude);
    case Number::kSigned32:
      return Variant(static_cast<std::int32_t>(
          -static_cast<std::int64_t>(number.magnitude)));
    case Number::kSigned64:
      return Variant(number.magnitude == 0x8000000000000000u
                         ? std::numeric_limits<std::int64_t>::min()
                         : -static_cast<std::int64_t>(number.magnitude));
    case Number::kDouble:
      break;
  }
  return Variant(number.value);
}

// VariantOf for a flat level: the kind and the bits that its entry keeps of
// the Variant.
void ScalarOf(const Number& number, utils::EVariantType* kind,
              std::uint64_t* bits) {
  switch (number.kind) {
    case Number::kUnsigned32:
      *kind = utils::kInt32;
      *bits = static_cast<std::uint32_t>(number.magnitude);
      return;
    case Number::kUnsigned64:
      *kind = utils::kInt64;
      *bits = number.magnitude;
      return;
    case Number::kSigned32:
      *kind = utils::kInt32;
      // The 32 bits of the negative number.
      *bits = static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(
                                                  number.magnitude));
      return;
    case Number::kSigned64:
      *kind = utils::kInt64;
      *bits = 0u - number.magnitude;
      return;
    case Number::kDouble:
      break;
  }
  *kind = utils::kDouble;
  std::memcpy(bits, &number.value, sizeof number.value);
}

// Turns the reader's events into a FileContent as they come: the root's
// level members into their maps, their categories and keys, and each
// preference value built from its parts. Containers that nothing is taken
// from (other root members, categories that are not objects, values nested
// deeper than kMaxValueDepth) are only counted until they close. The reader
// runs with kParseNumbersAsStringsFlag (see ReadNumber) and in situ, so that
// names stay valid in the buffer until they are needed.
class ContentHandler {
 public:
  using Ch = char;
  // `base`, `size`: the bytes parsed, which a flat level points into.
  ContentHandler(FileContent& content, const char* base, std::size_t size)
      : content_(content), base_(base), size_(size) {}

  bool root_is_object() const { return root_is_object_; }

  bool Null() {
    if (TakesFlatScalar()) {
      flat_->AddScalar(key_, key_length_, utils::kEmpty, 0);
      return true;
    }
    return Scalar(Variant());
  }
  bool Bool(bool b) {
    if (TakesFlatScalar()) {
      flat_->AddScalar(key_, key_length_, utils::kBool, b ? 1 : 0);
      return true;
    }
    return Scalar(Variant(b));
  }
  bool Int(int) { return false; }  // not called: numbers come as text
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (ignored_ > 0) return true;
    if (flat_ != nullptr && values_.empty() && open_ == kInCategory) {
      flat_->AddString(key_, key_length_, s, n);
      return true;
    }
    if (!values_.empty() || open_ == kInCategory) {
      return Scalar(Variant(TextOf(s, n)));
    }
    member_ = kNoMember;
    return true;
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (ignored_ > 0) return true;
    const bool wanted = !values_.empty() || open_ == kInCategory;
    if (!wanted && member_ != kTimestampMember) {
      member_ = kNoMember;
      return true;
    }
    Number number;
    if (!ReadNumber(text, length, &number)) return false;
    if (TakesFlatScalar()) {
      utils::EVariantType kind;
      std::uint64_t bits;
      ScalarOf(number, &kind, &bits);
      flat_->AddScalar(key_, key_length_, kind, bits);
      return true;
    }
    if (wanted) return Scalar(VariantOf(number));
    member_ = kNoMember;
    if (number.kind == Number::kUnsigned32 ||
        number.kind == Number::kUnsigned64) {
      content_.has_timestamp = true;
      content_.timestamp = number.magnitude;
    }
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (ignored_ > 0) return true;
    if (!values_.empty()) {
      values_.back().key = s;
      values_.back().key_length = n;
    } else if (open_ == kInRoot) {
      member_ = RootMember(s, n);
    } else if (open_ == kInLevel) {
      category_ = s;
      category_length_ = n;
    } else {
      key_ = s;
      key_length_ = n;
    }
    return true;
  }
  bool StartObject() { return Open() && Start(true); }
  bool StartArray() { return Open() && Start(false); }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    return End();
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    return End();
  }

  // With a limit, a container opened deeper than it stops the parse (see
  // JsonFileReader::Read).
  void LimitDepth(int limit) { depth_limit_ = limit; }

 private:
  // Where the reader is, outside preference values: the containers open.
  enum { kBeforeRoot, kInRoot, kInLevel, kInCategory };
  // The root member whose value comes next.
  enum { kNoMember = -1, kTimestampMember = -2 };

  // A preference value's container being built, and for an object the name
  // of the member whose value comes next.
  struct OpenValue {
    Variant value;
    const char* key = nullptr;
    std::size_t key_length = 0;
  };

  bool Open() {
    if (depth_ >= depth_limit_) return false;
    ++depth_;
    return true;
  }

  // True when a scalar read now is a pair of a flat level's category.
  bool TakesFlatScalar() const {
    return flat_ != nullptr && ignored_ == 0 && values_.empty() &&
           open_ == kInCategory;
  }

  int RootMember(const char* s, std::size_t n) {
    for (int i = 0; i < content_.member_count; ++i) {
      if (!content_.found[i] && content_.name_lengths[i] == n &&
          std::memcmp(content_.names[i], s, n) == 0) {
        content_.found[i] = true;  // later members of the name are ignored
        return i;
      }
    }
    if (content_.timestamp_name != nullptr && !timestamp_seen_ &&
        std::strlen(content_.timestamp_name) == n &&
        std::memcmp(content_.timestamp_name, s, n) == 0) {
      timestamp_seen_ = true;
      return kTimestampMember;
    }
    return kNoMember;
  }

  bool Scalar(Variant&& value) {
    if (ignored_ > 0) return true;
    if (!values_.empty() || open_ == kInCategory)
      return Complete(std::move(value));
    member_ = kNoMember;
    return true;
  }

  // Takes a finished value into the container that holds it.
  bool Complete(Variant&& value) {
    if (values_.empty()) {
      if (flat_ != nullptr) {
        flat_->AddValue(key_, key_length_, std::move(value));
        return true;
      }
      AssignKeepingFirstCase(keys_, TextOf(key_, key_length_),
                             std::move(value));
      return true;
    }
    OpenValue& parent = values_.back();
    if (parent.value.GetType() == utils::kVector) {
      parent.value.GetVector().push_back(std::move(value));
    } else {
      // emplace keeps the first occurrence of a repeated name.
      parent.value.GetDictionary().emplace(
          TextOf(parent.key, parent.key_length), std::move(value));
    }
    return true;
  }

  bool Start(bool object) {
    if (ignored_ > 0) {
      ++ignored_;
      return true;
    }
    if (!values_.empty() || open_ == kInCategory) {
      if (values_.size() >= static_cast<std::size_t>(kMaxValueDepth)) {
        // Too deep: one empty value, and nothing inside it is built.
        ignored_ = 1;
        return Complete(Variant());
      }
      values_.emplace_back();
      if (object) {
        values_.back().value = Variant(VariantMap());
      } else {
        values_.back().value = Variant(VariantVector());
      }
      return true;
    }
    if (!object) {
      ignored_ = 1;
      member_ = kNoMember;
      return true;
    }
    switch (open_) {
      case kBeforeRoot:
        root_is_object_ = true;
        open_ = kInRoot;
        return true;
      case kInRoot:
        if (member_ < 0) {
          ignored_ = 1;
          return true;
        }
        level_ = member_;
        member_ = kNoMember;
        content_.is_object[level_] = true;
        if (content_.flat) {
          content_.flat_levels[level_] =
              std::make_unique<FlatLevel>(base_, size_);
          flat_ = content_.flat_levels[level_].get();
        }
        open_ = kInLevel;
        return true;
      default:  // kInLevel
        if (flat_ != nullptr) {
          flat_->BeginCategory(category_, category_length_);
        } else {
          keys_.clear();
        }
        open_ = kInCategory;
        return true;
    }
  }

  bool End() {
    if (ignored_ > 0) {
      --ignored_;
      return true;
    }
    if (!values_.empty()) {
      Variant value = std::move(values_.back().value);
      values_.pop_back();
      return Complete(std::move(value));
    }
    switch (open_) {
      case kInCategory: {
        if (flat_ != nullptr) {
          open_ = kInLevel;
          return true;
        }
        KeyValueMap keys;
        keys.swap(keys_);
        AssignKeepingFirstCase(content_.levels[level_],
                               TextOf(category_, category_length_),
                               std::move(keys));
        open_ = kInLevel;
        return true;
      }
      case kInLevel:
        flat_ = nullptr;
        open_ = kInRoot;
        return true;
      default:
        open_ = kBeforeRoot;
        return true;
    }
  }

  FileContent& content_;
  const char* base_;
  std::size_t size_;
  FlatLevel* flat_ = nullptr;  // the flat level member open
  int open_ = kBeforeRoot;
  int member_ = kNoMember;
  int level_ = 0;  // the level member open
  bool root_is_object_ = false;
  bool timestamp_seen_ = false;
  int ignored_ = 0;  // containers open inside one that nothing is taken from
  int depth_ = 0;    // containers open
  int depth_limit_ = std::numeric_limits<int>::max();
  // The category open, and the key whose value comes next in it.
  const char* category_ = nullptr;
  std::size_t category_length_ = 0;
  const char* key_ = nullptr;
  std::size_t key_length_ = 0;
  KeyValueMap keys_;  // of the category open
  std::vector<OpenValue> values_;
};

}  // namespace

void FileContent::ClearResults() noexcept {
  for (int i = 0; i < kMaxMembers; ++i) {
    levels[i].clear();
    flat_levels[i].reset();
    found[i] = false;
    is_object[i] = false;
  }
  text.reset();
  has_timestamp = false;
  timestamp = 0;
}

FileLoadResult JsonFileReader::Read(const tessel_ustring& path,
                                    platform::FileIdentity* seen,
                                    platform::FileError* error,
                                    FileContent& content) {
  // The recursive parse is the faster, and a preference file nests only a
  // few containers deep; its depth is limited so that no file can exhaust
  // the stack. A file that it does not take (nested deeper, or not JSON) is
  // read again and parsed iteratively, which takes any depth and words
  // every error as before: the first parse changed the bytes in place.
  bool again = false;
  const FileLoadResult first =
      ReadOnce(path, seen, error, content, kRecursiveParseDepth, &again);
  if (!again) return first;
  content.ClearResults();
  bytes_.reset();
  return ReadOnce(path, seen, error, content, 0, &again);
}

FileLoadResult JsonFileReader::ReadOnce(const tessel_ustring& path,
                                        platform::FileIdentity* seen,
                                        platform::FileError* error,
                                        FileContent& content, int recursive,
                                        bool* again) {
  using platform::FileErrorKind;
  *again = false;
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
  // The buffer ends in the 0 byte that ReadWholeFile puts after the data.
  rapidjson::InsituStringStream stream(bytes_.get());
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, NewAllocator>
      reader;
  ContentHandler handler(content, bytes_.get(),
                         static_cast<std::size_t>(length));
  constexpr unsigned kFlags =
      rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult result;
  if (recursive > 0) {
    handler.LimitDepth(recursive);
    result = reader.Parse<kFlags>(stream, handler);
    if (result.IsError()) {
      *again = true;
      return FileLoadResult::kNotJson;
    }
  } else {
    result = reader.Parse<kFlags | rapidjson::kParseIterativeFlag>(stream,
                                                                   handler);
  }
  if (result.IsError()) {
    parse_offset_ = result.Offset();
    parse_error_ = rapidjson::GetParseError_En(result.Code());
    return FileLoadResult::kNotJson;
  }
  if (!handler.root_is_object()) return FileLoadResult::kNotObject;
  if (content.flat) {
    // The flat levels point into the bytes: they keep them from now on.
    content.text =
        FlatLevel::Text(bytes_.release(), std::default_delete<char[]>());
    for (auto& level : content.flat_levels) {
      if (level != nullptr) level->Seal(content.text);
    }
  }
  return FileLoadResult::kLoaded;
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

void JsonFileWriter::WriteLevelObject(const tessel_ustring& name,
                                      const FlatLevel& flat,
                                      const FlatLevel::Hidden& hidden,
                                      const CategoryValueMap& written) {
  WriteText(name, true);
  writer_.StartObject();
  std::vector<std::uint32_t> categories;
  flat.CategoriesInOrder(&categories, hidden);
  auto next_written = written.begin();
  std::size_t next_flat = 0;
  // The two sequences merged in the store's order.
  while (next_flat < categories.size() || next_written != written.end()) {
    int order;  // of the written category against the file's
    if (next_flat == categories.size()) {
      order = -1;
    } else if (next_written == written.end()) {
      order = 1;
    } else {
      order = CompareNoCaseFixedUtf8(
          next_written->first, flat.CategoryNameBytes(categories[next_flat]));
    }
    if (order < 0) {
      WriteCategory(flat, FlatLevel::kNone, &*next_written++);
    } else if (order > 0) {
      WriteCategory(flat, categories[next_flat++], nullptr);
    } else {
      WriteCategory(flat, categories[next_flat++], &*next_written++);
    }
  }
  writer_.EndObject();
}

void JsonFileWriter::WriteCategory(
    const FlatLevel& flat, std::uint32_t category,
    const CategoryValueMap::value_type* written) {
  if (category == FlatLevel::kNone) {
    WriteText(written->first, true);
    writer_.StartObject();
    for (const auto& [key, value] : written->second) {
      WriteText(key, true);
      WriteValue(value, 0);
    }
    writer_.EndObject();
    return;
  }
  WriteFileText(flat.CategoryNameBytes(category), true);
  writer_.StartObject();
  flat.EntriesInOrder(category, &order_);
  // A category that the store has not written in walks an empty map.
  const KeyValueMap none;
  const KeyValueMap& keys = written != nullptr ? written->second : none;
  auto next_written = keys.begin();
  const auto written_end = keys.end();
  std::size_t next_flat = 0;
  while (next_flat < order_.size() || next_written != written_end) {
    int order;  // of the written pair against the file's
    if (next_flat == order_.size()) {
      order = -1;
    } else if (next_written == written_end) {
      order = 1;
    } else {
      order = CompareNoCaseFixedUtf8(next_written->first,
                                     flat.KeyBytes(order_[next_flat]));
    }
    if (order > 0) {
      const std::uint32_t entry = order_[next_flat++];
      WriteFileText(flat.KeyBytes(entry), true);
      WriteFileValue(flat, entry);
      continue;
    }
    // A pair written since the load, over the file's one when it has it.
    if (order == 0) ++next_flat;
    WriteText(next_written->first, true);
    WriteValue(next_written->second, 0);
    ++next_written;
  }
  writer_.EndObject();
}

void JsonFileWriter::WriteFileText(std::string_view bytes, bool as_key) {
  // A text's bytes are what its UTF-16 form encodes to, but for a pair of
  // surrogates that the file gave as two three-byte forms: decoded they are
  // one pair, which encodes to four bytes. Such texts go the long way.
  const void* surrogate = std::memchr(bytes.data(), 0xED, bytes.size());
  if (surrogate != nullptr) {
    tessel_ustring text;
    text.AssignUtf8(bytes.data(), bytes.size());
    WriteText(text, as_key);
    return;
  }
  const auto size = static_cast<rapidjson::SizeType>(bytes.size());
  if (as_key) {
    writer_.Key(bytes.data(), size, true);
  } else {
    writer_.String(bytes.data(), size, true);
  }
}

void JsonFileWriter::WriteFileValue(const FlatLevel& flat,
                                    std::uint32_t entry) {
  std::string_view text;
  if (flat.TextBytes(entry, &text)) {
    WriteFileText(text, false);
    return;
  }
  WriteValue(flat.ValueOf(entry), 0);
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
