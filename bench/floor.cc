/*
 * Loads preference JSON into three in-memory shapes, finds pairs in the flat ones without regard
 * to letter case, and replaces a file durably. FloorReadLevel and FloorHashReadLevel walk a parsed
 * document, while FloorHashReadFile and FloorInPlaceIndex::Read let RapidJSON's reader drive
 * IndexHandler, which hands names and values to an index through AddUtf8 and Insert. Both flat
 * indexes keep their pairs in a vector and reach them through a slot table with linear probing.
 * Ordering, hashing and equality all rest on FoldUpper or its four-lane form FoldAsciiWord; the
 * two must agree, or a stored pair could not be found.
 */
#include "bench/floor.h"

#include <fcntl.h>
#include <rapidjson/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <utility>

namespace tessel {
namespace bench {
namespace {

// Closes a file descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reports an error.
  bool Close() {
    // fd_ is cleared before closing so that the destructor does not close the same number again,
    // which might by then belong to another file.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take only part of the data, so the loop goes on from where it stopped. EINTR means
    // that nothing was written, and the same range is tried again.
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// ASCII letters are folded arithmetically, which gives what towupper gives
// for them; other units go through towupper, surrogates stay as they are.
inline std::uint32_t FoldUpper(char16_t unit) {
  if (unit < 0x80) {
    return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit;
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  // towupper follows the current C locale, so the locale must stay the same between filling a map
  // or index and searching it.
  return static_cast<std::uint32_t>(std::towupper(unit));
}

}  // namespace

bool U16NoCaseLess::operator()(const std::u16string& a,
                               const std::u16string& b) const {
  const std::size_t common = std::min(a.size(), b.size());
  // Only the first pair of units that differ after folding decides. For "abC" and "ABd" the first
  // two positions fold to the same letters, then C sorts before D. When no position decides, the
  // shorter name comes first.
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = a[i];
    const char16_t y = b[i];
    if (x == y) continue;
    const std::uint32_t upper_x = FoldUpper(x);
    const std::uint32_t upper_y = FoldUpper(y);
    if (upper_x != upper_y) return upper_x < upper_y;
  }
  return a.size() < b.size();
}

std::u16string FloorDecodeUtf8(const char* bytes, std::size_t size) {
  std::u16string text;
  // UTF-8 never needs more units than bytes (four bytes give two units, shorter sequences one), so
  // this reservation is enough for the whole text.
  text.reserve(size);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = in + size;
  while (in < end) {
    const unsigned lead = *in;
    if (lead < 0x80) {
      text.push_back(static_cast<char16_t>(lead));
      ++in;
      continue;
    }
    // The sequence length and the range of the second byte, which excludes
    // overlong forms, surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Stray continuation bytes and the leads C0, C1 and F5 to FF end here. The empty result
      // looks the same as that of empty input, so a caller cannot tell the two apart.
      return std::u16string();
    }
    // The length is checked first, so in[1] is read only when the sequence fits in the remaining
    // bytes.
    if (static_cast<std::size_t>(end - in) < length || in[1] < low ||
        in[1] > high) {
      return std::u16string();
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 82
    // AC the code grows from 0x2 to 0x82 to 0x20AC.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      if ((in[i] & 0xC0) != 0x80) return std::u16string();
      code = (code << 6) | (in[i] & 0x3F);
    }
    if (code >= 0x10000) {
      // Splits the code into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give
      // D83D and whose lower ten bits 0x200 give DE00.
      code -= 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(code));
    }
    in += length;
  }
  return text;
}

void FloorReadLevel(const rapidjson::Value& level, FloorMap& map) {
  for (const auto& category : level.GetObject()) {
    if (!category.value.IsObject()) continue;
    FloorKeys keys;
    for (const auto& key : category.value.GetObject()) {
      const rapidjson::Value& value = key.value;
      // Starts as bool false, the variant's first alternative, and stays so for a null, an array
      // or a nested object.
      FloorValue converted;
      // The integer tests must come before IsNumber, which is true for integers too and would turn
      // them into doubles.
      if (value.IsUint()) {
        converted = static_cast<std::int32_t>(value.GetUint());
      } else if (value.IsInt()) {
        converted = static_cast<std::int32_t>(value.GetInt());
      } else if (value.IsNumber()) {
        converted = value.GetDouble();
      } else if (value.IsBool()) {
        converted = value.GetBool();
      } else if (value.IsString()) {
        converted = FloorDecodeUtf8(value.GetString(), value.GetStringLength());
      }
      // The hint makes insertion cheap when keys arrive in the map's order; other orders still
      // land in the right place, only slower. A key already present keeps its first value, since
      // emplace_hint then inserts nothing.
      keys.emplace_hint(
          keys.end(),
          FloorDecodeUtf8(key.name.GetString(), key.name.GetStringLength()),
          std::move(converted));
    }
    map.emplace_hint(map.end(),
                     FloorDecodeUtf8(category.name.GetString(),
                                     category.name.GetStringLength()),
                     std::move(keys));
  }
}

FloorMap BuildFloorMap(const Workload& workload) {
  FloorMap map;
  // Levels are applied in order, and operator[] returns the existing slot for a repeated name, so
  // a later level overrides an earlier one.
  for (const CategoryValues& level : workload.levels) {
    for (const auto& [category, keys] : level) {
      FloorKeys& floor_keys = map[FloorName(category)];
      for (const auto& [key, value] : keys) {
        FloorValue& slot = floor_keys[FloorName(key)];
        switch (value.kind) {
          case StoredValue::kInt:
            slot = value.int_value;
            break;
          case StoredValue::kBool:
            slot = value.bool_value;
            break;
          case StoredValue::kDouble:
            slot = value.double_value;
            break;
          case StoredValue::kString:
            slot = FloorName(tessel_ustring(value.string_value));
            break;
        }
      }
    }
  }
  return map;
}

namespace {

// Four ASCII units, one per 16-bit lane, folded at once.
inline std::uint64_t FoldAsciiWord(std::uint64_t word) {
  // Per 16-bit lane x < 0x80: bit 7 of x + 0x1F is set when x >= 'a', of
  // x + 0x05 when x > 'z'; lowercase lanes lose 0x20.
  const std::uint64_t at_least_a = word + 0x001F001F001F001Full;
  const std::uint64_t above_z = word + 0x0005000500050005ull;
  // Lane 'a' (0x61) gives 0x80 and 0x66, so its bit 7 survives, and shifted right by two it is the
  // 0x20 to subtract. For '{' (0x7B) the second sum is 0x80 and clears the bit. No sum exceeds
  // 0x9E, so nothing carries into the next lane.
  const std::uint64_t lower = at_least_a & ~above_z & 0x0080008000800080ull;
  return word - (lower >> 2);
}

// Four units folded like U16NoCaseLess folds them, packed into one word:
// names equal under it give equal words. Four ASCII units are folded at once.
inline std::uint64_t FoldBlock(const char16_t* units) {
  std::uint64_t word;
  std::memcpy(&word, units, sizeof word);
  // The mask finds any unit of 0x80 or more; the lane arithmetic holds only below that.
  if ((word & 0xFF80FF80FF80FF80ull) == 0) return FoldAsciiWord(word);
  std::uint64_t folded = 0;
  // Runs from the last unit down so that unit 0 ends in the lowest lane, as memcpy leaves it on a
  // little-endian machine. Both paths need one layout, because a unit outside ASCII may fold to an
  // ASCII letter and must then match it.
  for (int i = 3; i >= 0; --i) folded = (folded << 16) | FoldUpper(units[i]);
  return folded;
}

inline std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  // The low bits of the product depend only on the low bits of the input, and the tables pick
  // slots by the low bits. Folding the upper half down lets the later units of a block count as
  // well.
  return hash ^ (hash >> 32);
}

std::uint64_t HashFolded(std::uint64_t hash, std::u16string_view name) {
  std::size_t i = 0;
  for (; i + 4 <= name.size(); i += 4) hash = Mix(hash, FoldBlock(&name[i]));
  // At most three units remain, so the tail fills 48 bits and the length goes above them: the "e"
  // left over from "abcde" gives 0x0005000000000045. Mixing in the length also marks where a
  // category ends and its key begins, since the category's hash is the start value for the key's.
  std::uint64_t tail = 0;
  for (std::size_t j = name.size(); j > i; --j) {
    tail = (tail << 16) | FoldUpper(name[j - 1]);
  }
  return Mix(hash, tail ^ (static_cast<std::uint64_t>(name.size()) << 48));
}

// The open-addressing tables of both flat indexes: a power of two, at most
// two thirds full. An entry's slot holds its index + 1; 0 is empty.
std::size_t SlotsFor(std::size_t pairs) {
  // A power of two lets a mask replace the modulo when probing. For 100 pairs the loop needs at
  // least 150 slots and stops at 256.
  std::size_t slots = 16;
  while (slots < pairs + pairs / 2) slots *= 2;
  return slots;
}

// Doubles `slots` and places every entry (each with its `hash`) again.
template <typename Entries>
void GrowSlots(const Entries& entries, std::vector<std::uint32_t>& slots) {
  // An empty table becomes 16 slots, so Insert works without an earlier reservation.
  std::vector<std::uint32_t> grown(slots.empty() ? 16 : slots.size() * 2, 0);
  const std::size_t mask = grown.size() - 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The stored hash saves reading the names again, and no names are compared because the entries
    // are already distinct. Only slots move; entries keep their indexes.
    std::size_t slot = entries[i].hash & mask;
    while (grown[slot] != 0) slot = (slot + 1) & mask;
    grown[slot] = static_cast<std::uint32_t>(i + 1);
  }
  slots.swap(grown);
}

// HashFolded of the UTF-16 form of `size` ASCII bytes, without making it.
std::uint64_t HashFoldedAscii(std::uint64_t hash, const unsigned char* bytes,
                              std::size_t size) {
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    // Spreads four bytes over 16-bit lanes, first byte lowest, just as FoldBlock loads the same
    // text in UTF-16: "abcd" becomes 0x0064006300620061. The result must equal HashFolded's, since
    // the in-place index stores hashes made from bytes and looks them up with hashes made from
    // UTF-16.
    const std::uint64_t word =
        std::uint64_t{bytes[i]} | std::uint64_t{bytes[i + 1]} << 16 |
        std::uint64_t{bytes[i + 2]} << 32 | std::uint64_t{bytes[i + 3]} << 48;
    hash = Mix(hash, FoldAsciiWord(word));
  }
  std::uint64_t tail = 0;
  for (std::size_t j = size; j > i; --j) {
    tail = (tail << 16) | FoldUpper(bytes[j - 1]);
  }
  return Mix(hash, tail ^ (static_cast<std::uint64_t>(size) << 48));
}

inline bool FoldedEqual(std::u16string_view a, std::u16string_view b) {
  // Folding maps unit to unit, so names of different lengths can never be equal.
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  for (; i + 4 <= a.size(); i += 4) {
    // Blocks spelled alike pass on the memcmp alone; folding is done only where the spelling
    // differs.
    if (std::memcmp(&a[i], &b[i], 8) != 0 &&
        FoldBlock(&a[i]) != FoldBlock(&b[i])) {
      return false;
    }
  }
  for (; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldUpper(a[i]) != FoldUpper(b[i])) return false;
  }
  return true;
}

// Appends the UTF-16 form of well-formed UTF-8 to `units`.
void AppendUtf16(const char* bytes, std::size_t size, std::u16string& units) {
  bool ascii = true;
  for (std::size_t i = 0; i < size && ascii; ++i) {
    ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
  }
  if (ascii) {
    // Each ASCII byte is exactly one unit and can be widened directly. Other text has to be
    // decoded, and malformed text appends nothing.
    units.append(bytes, bytes + size);
  } else {
    units += FloorDecodeUtf8(bytes, size);
  }
}

}  // namespace

void FloorHashIndex::Reserve(std::size_t pairs, std::size_t units) {
  units_.reserve(units);
  entries_.reserve(pairs);
  // Empties the slot table but not entries_, so this belongs before the first Insert; pairs added
  // earlier would no longer be found.
  slots_.assign(SlotsFor(pairs), 0);
}

std::uint32_t FloorHashIndex::AddText(std::u16string_view text) {
  // Names are kept as offsets because units_ may move when it grows. Offsets are 32 bits wide,
  // which bounds the buffer's size.
  const auto offset = static_cast<std::uint32_t>(units_.size());
  units_.append(text);
  return offset;
}

std::uint32_t FloorHashIndex::AddUtf8(const char* bytes, std::size_t size,
                                      std::uint32_t* length) {
  const auto offset = static_cast<std::uint32_t>(units_.size());
  AppendUtf16(bytes, size, units_);
  *length = static_cast<std::uint32_t>(units_.size() - offset);
  return offset;
}

std::uint64_t FloorHashIndex::Hash(std::u16string_view category,
                                   std::u16string_view key) {
  return HashFolded(HashFolded(0, category), key);
}

std::size_t FloorHashIndex::Slot(std::uint64_t hash,
                                 std::u16string_view category,
                                 std::u16string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  // Needs a table that is not empty and has at least one free slot, or the probe would not end.
  // Insert ensures both by growing first.
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t index = slots_[slot];
    if (index == 0) return slot;
    const Entry& entry = entries_[index - 1];
    // The full hash is compared first, so names are read only for a likely match.
    if (entry.hash == hash &&
        FoldedEqual(Name(entry.category_offset, entry.category_length),
                    category) &&
        FoldedEqual(Name(entry.key_offset, entry.key_length), key)) {
      return slot;
    }
  }
}

void FloorHashIndex::Grow() { GrowSlots(entries_, slots_); }

void FloorHashIndex::Insert(std::uint32_t category_offset,
                            std::uint32_t category_length,
                            std::uint32_t key_offset, std::uint32_t key_length,
                            const Value& value) {
  // Counts the pair about to be added: 16 slots take ten pairs, and the eleventh (33 > 32) doubles
  // them. With no table yet, 3 > 0 creates one. It must come before Slot, because growing changes
  // slot positions.
  if ((entries_.size() + 1) * 3 > slots_.size() * 2) Grow();
  const std::u16string_view category = Name(category_offset, category_length);
  const std::u16string_view key = Name(key_offset, key_length);
  const std::uint64_t hash = Hash(category, key);
  const std::size_t slot = Slot(hash, category, key);
  // A repeated pair only replaces the value; the names just added for it stay in units_ unused.
  if (slots_[slot] != 0) {
    entries_[slots_[slot] - 1].value = value;
    return;
  }
  entries_.push_back(
      {hash, category_offset, category_length, key_offset, key_length, value});
  // After the push, size() is the new entry's index + 1, the form that slots hold.
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

const FloorHashIndex::Value* FloorHashIndex::Find(
    std::u16string_view category, std::u16string_view key) const {
  // Without a table the mask in Slot would wrap around. The returned pointer holds only until a
  // later Insert, which may move the entries.
  if (slots_.empty()) return nullptr;
  const std::uint32_t index = slots_[Slot(Hash(category, key), category, key)];
  return index == 0 ? nullptr : &entries_[index - 1].value;
}

void FloorHashReadLevel(const rapidjson::Value& level, FloorHashIndex& index) {
  std::u16string scratch;
  auto add = [&index, &scratch](const rapidjson::Value& text) {
    // Clearing keeps the capacity, so one buffer serves all names and texts of the level.
    scratch.clear();
    AppendUtf16(text.GetString(), text.GetStringLength(), scratch);
    return std::pair<std::uint32_t, std::uint32_t>(
        index.AddText(scratch), static_cast<std::uint32_t>(scratch.size()));
  };
  for (const auto& category : level.GetObject()) {
    if (!category.value.IsObject()) continue;
    // The category name is stored once, and all its pairs share the offset.
    const auto [category_offset, category_length] = add(category.name);
    for (const auto& key : category.value.GetObject()) {
      const rapidjson::Value& v = key.value;
      // A null, array or nested object keeps kNone and is still inserted, so Find returns a value
      // of that kind rather than nullptr.
      FloorHashIndex::Value value;
      if (v.IsInt()) {
        value.kind = FloorHashIndex::Value::kInt;
        value.int_value = v.GetInt();
      } else if (v.IsNumber()) {
        value.kind = FloorHashIndex::Value::kDouble;
        value.double_value = v.GetDouble();
      } else if (v.IsBool()) {
        value.kind = FloorHashIndex::Value::kBool;
        value.bool_value = v.GetBool();
      } else if (v.IsString()) {
        value.kind = FloorHashIndex::Value::kString;
        const auto [offset, length] = add(v);
        value.text[0] = offset;
        value.text[1] = length;
      }
      const auto [key_offset, key_length] = add(key.name);
      index.Insert(category_offset, category_length, key_offset, key_length,
                   value);
    }
  }
}

namespace {

// The reader's events for FloorHashReadFile and FloorInPlaceIndex::Read.
// Depth 1 is the root object, 2 a level object, 3 a category object;
// containers that nothing is taken from are only counted until they close.
template <typename Index>
class IndexHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>,
                                                         IndexHandler<Index>> {
 public:
  using Value = typename Index::Value;
  IndexHandler(const std::vector<std::string>& levels, Index& index)
      : levels_(levels), index_(index) {}

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (skipped_ == 0) {
      // Kept without a copy: parsing in situ leaves the decoded name in the text buffer, where it
      // is still intact when the value's event arrives.
      name_ = s;
      name_length_ = n;
    }
    return true;
  }
  bool StartObject() {
    // An object as a key's value is recorded as a kNone pair before its content is skipped. The
    // root, a wanted level and a category raise depth_ from 0 to 3; other objects raise only
    // skipped_, and EndObject lowers whichever counter was raised.
    if (skipped_ == 0 && depth_ == 3) Add(Value());
    if (skipped_ > 0 || !Wanted()) {
      ++skipped_;
      return true;
    }
    if (depth_ == 2) {
      category_offset_ = index_.AddUtf8(name_, name_length_, &category_length_);
    }
    ++depth_;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      --depth_;
    }
    return true;
  }
  bool StartArray() {
    if (skipped_ == 0 && depth_ == 3) Add(Value());
    // Arrays are skipped wherever they occur, so EndArray can lower skipped_ without a test, and
    // objects inside them are skipped too.
    ++skipped_;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --skipped_;
    return true;
  }
  bool Int(int i) {
    Value value = Of(Value::kInt);
    value.int_value = i;
    return Scalar(value);
  }
  bool Uint(unsigned u) {
    // The reader reports non-negative integers here. 2147483647 is still stored as an int and
    // 2147483648 becomes a double, the same split that IsInt makes in FloorHashReadLevel.
    if (u <= static_cast<unsigned>(INT32_MAX)) {
      return Int(static_cast<int>(u));
    }
    return Double(u);
  }
  bool Int64(std::int64_t i) { return Double(static_cast<double>(i)); }
  bool Uint64(std::uint64_t u) { return Double(static_cast<double>(u)); }
  bool Double(double d) {
    Value value = Of(Value::kDouble);
    value.double_value = d;
    return Scalar(value);
  }
  bool Bool(bool b) {
    Value value = Of(Value::kBool);
    value.bool_value = b;
    return Scalar(value);
  }
  bool Null() { return Scalar(Value()); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    // Tested before AddUtf8, so that strings outside a category add nothing to the index.
    if (skipped_ > 0 || depth_ != 3) return true;
    Value value = Of(Value::kString);
    value.text[0] = index_.AddUtf8(s, n, &value.text[1]);
    Add(value);
    return true;
  }

 private:
  static Value Of(typename Value::Kind kind) {
    Value value;
    value.kind = kind;
    return value;
  }
  // Whether the object starting now is taken: the root, a wanted level, or a
  // category of a level.
  bool Wanted() const {
    // At depth 1 the level's name decides, compared byte for byte and so with regard to case.
    // Objects at depth 3 are values and are refused.
    if (depth_ == 0 || depth_ == 2) return true;
    if (depth_ != 1) return false;
    for (const std::string& level : levels_) {
      if (level.size() == name_length_ &&
          std::memcmp(level.data(), name_, name_length_) == 0) {
        return true;
      }
    }
    return false;
  }
  bool Scalar(const Value& value) {
    if (skipped_ == 0 && depth_ == 3) Add(value);
    return true;
  }
  void Add(const Value& value) {
    std::uint32_t key_length = 0;
    const std::uint32_t key_offset =
        index_.AddUtf8(name_, name_length_, &key_length);
    index_.Insert(category_offset_, category_length_, key_offset, key_length,
                  value);
  }

  const std::vector<std::string>& levels_;
  Index& index_;
  int depth_ = 0;
  int skipped_ = 0;
  const char* name_ = nullptr;
  std::size_t name_length_ = 0;
  std::uint32_t category_offset_ = 0;
  std::uint32_t category_length_ = 0;
};

}  // namespace

bool FloorHashReadFile(char* text, const std::vector<std::string>& levels,
                       FloorHashIndex& index) {
  IndexHandler<FloorHashIndex> handler(levels, index);
  rapidjson::InsituStringStream stream(text);
  rapidjson::Reader reader;
  // The index has copied the names and texts it took, so `text` is not needed afterwards. After a
  // parse error, pairs read before it remain in the index.
  return !reader.Parse<rapidjson::kParseInsituFlag>(stream, handler).IsError();
}

std::uint32_t FloorInPlaceIndex::AddUtf8(const char* bytes, std::size_t size,
                                         std::uint32_t* length) const {
  // Copies nothing: `bytes` must point into text_, and its distance from the start is the offset.
  // Five ASCII bytes give the length 0x80000005.
  bool ascii = true;
  for (std::size_t i = 0; i < size && ascii; ++i) {
    ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
  }
  *length = static_cast<std::uint32_t>(size) | (ascii ? kAscii : 0);
  return static_cast<std::uint32_t>(bytes - text_.data());
}

std::u16string FloorInPlaceIndex::Decode(std::uint32_t offset,
                                         std::uint32_t length) const {
  return FloorDecodeUtf8(text_.data() + offset, length & ~kAscii);
}

std::uint64_t FloorInPlaceIndex::HashName(std::uint64_t start,
                                          std::uint32_t offset,
                                          std::uint32_t length) const {
  // Both branches give the same hash for the same name; the ASCII one avoids building a UTF-16
  // string.
  if ((length & kAscii) != 0) {
    return HashFoldedAscii(
        start, reinterpret_cast<const unsigned char*>(text_.data() + offset),
        length & ~kAscii);
  }
  return HashFolded(start, Decode(offset, length));
}

bool FloorInPlaceIndex::NameEquals(std::uint32_t offset, std::uint32_t length,
                                   std::u16string_view name) const {
  // A length outside ASCII counts bytes, not units, so the name must be decoded before sizes can
  // be compared.
  if ((length & kAscii) == 0) return FoldedEqual(Decode(offset, length), name);
  const std::size_t size = length & ~kAscii;
  if (size != name.size()) return false;
  const auto* bytes =
      reinterpret_cast<const unsigned char*>(text_.data() + offset);
  for (std::size_t i = 0; i < size; ++i) {
    const char16_t unit = bytes[i];
    if (unit != name[i] && FoldUpper(unit) != FoldUpper(name[i])) return false;
  }
  return true;
}

void FloorInPlaceIndex::Grow() { GrowSlots(entries_, slots_); }

void FloorInPlaceIndex::Insert(std::uint32_t category_offset,
                               std::uint32_t category_length,
                               std::uint32_t key_offset,
                               std::uint32_t key_length, const Value& value) {
  if ((entries_.size() + 1) * 3 > slots_.size() * 2) Grow();
  // Cut to 32 bits to keep Entry small; Find must cut its hash the same way.
  const auto hash = static_cast<std::uint32_t>(HashName(
      HashName(0, category_offset, category_length), key_offset, key_length));
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    Entry& entry = entries_[slots_[slot] - 1];
    // Only a repeated pair (or a collision of the hash) gets here: decoding
    // both spellings is rare.
    if (entry.hash == hash &&
        FoldedEqual(
            Decode(entry.category_offset, Length(entry.category_length)),
            Decode(category_offset, category_length)) &&
        FoldedEqual(Decode(entry.key_offset, Length(entry.key_length)),
                    Decode(key_offset, key_length))) {
      entry.value = value;
      return;
    }
  }
  // Pack moves the ASCII mark from bit 31 to bit 15: 0x80000005 is stored as 0x8005, and Length
  // restores it.
  entries_.push_back({hash, category_offset, key_offset, Pack(category_length),
                      Pack(key_length), value});
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

const FloorInPlaceIndex::Value* FloorInPlaceIndex::Find(
    std::u16string_view category, std::u16string_view key) const {
  if (slots_.empty()) return nullptr;
  const auto hash =
      static_cast<std::uint32_t>(HashFolded(HashFolded(0, category), key));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask; slots_[slot] != 0;
       slot = (slot + 1) & mask) {
    const Entry& entry = entries_[slots_[slot] - 1];
    if (entry.hash == hash &&
        NameEquals(entry.category_offset, Length(entry.category_length),
                   category) &&
        NameEquals(entry.key_offset, Length(entry.key_length), key)) {
      return &entry.value;
    }
  }
  return nullptr;
}

std::u16string FloorInPlaceIndex::Text(const Value& value) const {
  // Meant for kString values only; for other kinds the union's text member is not the active one.
  return Decode(value.text[0], value.text[1]);
}

bool FloorInPlaceIndex::Read(const std::string& private_text,
                             const std::string& shared_text,
                             const std::vector<std::string>& private_levels,
                             const std::vector<std::string>& shared_levels) {
  // Room for both texts and their two NULs. Each NUL ends one in-situ parse, and the text is
  // complete before parsing starts, so later offsets all refer to one fixed buffer.
  text_.reserve(private_text.size() + shared_text.size() + 2);
  text_ = private_text;
  text_.push_back('\0');
  const std::size_t shared_offset = text_.size();
  text_ += shared_text;
  text_.push_back('\0');
  // An estimate of one pair per 40 bytes: 4000 bytes reserve 100 entries and 256 slots. A low
  // guess only costs regrowth.
  const std::size_t pairs = text_.size() / 40;
  entries_.reserve(pairs);
  slots_.assign(SlotsFor(pairs), 0);
  rapidjson::Reader reader;
  IndexHandler<FloorInPlaceIndex> private_handler(private_levels, *this);
  rapidjson::InsituStringStream private_stream(&text_[0]);
  if (reader.Parse<rapidjson::kParseInsituFlag>(private_stream, private_handler)
          .IsError()) {
    return false;
  }
  // Runs after the private text, and Insert overwrites, so a pair found in both ends with the
  // shared value.
  IndexHandler<FloorInPlaceIndex> shared_handler(shared_levels, *this);
  rapidjson::InsituStringStream shared_stream(&text_[shared_offset]);
  return !reader
              .Parse<rapidjson::kParseInsituFlag>(shared_stream, shared_handler)
              .IsError();
}

bool DurableReplace(const std::string& folder, const std::string& name,
                    const std::string& bytes) {
  static unsigned counter = 0;
  char suffix[64];
  // The process id and the counter tell temporary names apart, as in "a.json.123.1.new"; O_EXCL
  // makes the open fail if the name exists all the same.
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.new",
                static_cast<long>(::getpid()), ++counter);
  const std::string target = folder + "/" + name;
  const std::string temporary = target + suffix;
  {
    Descriptor file(::open(temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file.get() < 0) return false;
    // The order matters: the data must be flushed before the rename, or a crash could leave the
    // target name on incomplete content. Close is checked too, since it can report a late write
    // error.
    const bool written = WriteAll(file.get(), bytes.data(), bytes.size()) &&
                         ::fsync(file.get()) == 0 && file.Close();
    if (!written) {
      ::unlink(temporary.c_str());
      return false;
    }
  }
  // Both names are in one folder, so the rename is atomic: a reader opens either the old file or
  // the complete new one.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Flushing the folder makes the rename itself durable. When this last step returns false, the
  // target already has the new content.
  Descriptor directory(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory.get() >= 0 && ::fsync(directory.get()) == 0;
}

}  // namespace bench
}  // namespace tessel
