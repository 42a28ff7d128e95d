// Conversion between the JSON store's values and the JSON text of its
// preference files. Internal to the library.
#ifndef TESSEL_JSON_STORE_JSON_CONVERT_H_
#define TESSEL_JSON_STORE_JSON_CONVERT_H_

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessel/json_store/flat_level.h"
#include "tessel/json_store/json_common.h"
#include "tessel/platform/file_lock.h"
#include "tessel/values/variant.h"

namespace tessel {
namespace prefs {

// RapidJSON's allocations, made through operator new: running out of memory
// is then a std::bad_alloc, as everywhere else in the library, which the
// store's calls turn into a failure that changes nothing. (RapidJSON's own
// allocator hands back null, and RapidJSON does not check for it.)
class NewAllocator {
 public:
  static const bool kNeedFree = true;
  void* Malloc(std::size_t size) {
    return size == 0 ? nullptr : ::operator new(size);
  }
  void* Realloc(void* original, std::size_t original_size,
                std::size_t new_size) {
    if (new_size == 0) {
      Free(original);
      return nullptr;
    }
    void* grown = ::operator new(new_size);
    if (original != nullptr) {
      std::memcpy(grown, original,
                  original_size < new_size ? original_size : new_size);
      Free(original);
    }
    return grown;
  }
  static void Free(void* pointer) noexcept { ::operator delete(pointer); }
  bool operator==(const NewAllocator&) const noexcept { return true; }
  bool operator!=(const NewAllocator&) const noexcept { return false; }
};

// The deepest nesting of arrays and objects that a preference value may have,
// counted from the value itself (a scalar is depth 0). Deeper parts of a file
// load as empty values and deeper parts of a Variant are written as null, so
// that the conversions never exhaust the stack and a saved file always loads
// back to the same values.
inline constexpr int kMaxValueDepth = 64;

// What a read takes from one preference file: the root members named in
// `names` (exact match, the first of a repeated name counting), each filled
// into the map of the same index, and the first member named `timestamp`.
//
// A level member that is an object gives one category per member whose value
// is an object (others are skipped); a category or key equal, ignoring letter
// case, to an earlier one replaces it and keeps the earlier letter case.
// Values convert as follows, first matching test deciding: integers that fit
// 32 bits (unsigned or negative) give kInt32 with the same bits, larger ones
// kInt64; other numbers kDouble; then bool, object (kDictionary, first of
// duplicated names wins), array, string, null. Texts are the strings' bytes
// decoded as UTF-8 (ill-formed UTF-8 gives an empty text).
struct FileContent {
  static constexpr int kMaxMembers = 8;
  // UTF-8 names of the level members to read; `member_count` of them.
  const char* names[kMaxMembers] = {};
  std::size_t name_lengths[kMaxMembers] = {};
  int member_count = 0;
  const char* timestamp_name = nullptr;  // null: the timestamp is not read

  // Where the level members go: into `levels`, or, with `flat` set, into
  // `flat_levels` (one for each level member that is an object), which keep
  // the file's bytes in `text`.
  bool flat = false;
  CategoryValueMap levels[kMaxMembers];
  std::unique_ptr<FlatLevel> flat_levels[kMaxMembers];
  FlatLevel::Text text;
  bool found[kMaxMembers] = {};      // the member is in the root
  bool is_object[kMaxMembers] = {};  // ... and its value is an object
  bool has_timestamp = false;        // the member is an integer of 0..2^64-1
  std::uint64_t timestamp = 0;

  // Forgets what a read put in, keeping what to read.
  void ClearResults() noexcept;
};

// Reads and parses one preference file straight into a FileContent, with no
// document built on the way.
class JsonFileReader {
 public:
  // kLoaded when the file holds a JSON object (whatever its members are);
  // otherwise why not, with the platform's error in `*error` for kUnreadable
  // and kTooLarge. `*seen` receives the identity of the file as it was before
  // it was read (so that a change made while reading counts as a change). A
  // file above kMaxPreferenceFileSize is not read (kTooLarge). Containers
  // nested deeper than values may be (kMaxValueDepth) are skipped while
  // parsing, costing no memory. `content` is meaningful only after kLoaded.
  // May throw std::bad_alloc.
  FileLoadResult Read(const tessel_ustring& path, platform::FileIdentity* seen,
                      platform::FileError* error, FileContent& content);
  std::size_t parse_offset() const { return parse_offset_; }
  const std::string& parse_error() const { return parse_error_; }

 private:
  // How deep the first, recursive parse of a file may nest containers: a
  // few kilobytes of stack.
  static constexpr int kRecursiveParseDepth = 32;

  // One read and parse: recursive with containers nested at most
  // `recursive` deep (`*again` set when the file must be read again), or
  // iterative for 0.
  FileLoadResult ReadOnce(const tessel_ustring& path,
                          platform::FileIdentity* seen,
                          platform::FileError* error, FileContent& content,
                          int recursive, bool* again);

  // The parse is in situ: the strings handed to the handler point into bytes_.
  std::unique_ptr<char[]> bytes_;
  std::size_t parse_offset_ = 0;
  std::string parse_error_;
};

// Writes one preference file's text: a root object whose members are added
// in order.
class JsonFileWriter {
 public:
  JsonFileWriter();
  // Adds a level member: one object per category and one member per key,
  // in the maps' order.
  void WriteLevelObject(const tessel_ustring& name,
                        const CategoryValueMap& source);
  // The same for a level that a load kept in its file's text, but for the
  // categories `hidden` marks, with the pairs and categories of `written`
  // (the store's map beside it, under the file's names where it has them)
  // taking the place of the file's: the bytes that the level's map would
  // give.
  void WriteLevelObject(const tessel_ustring& name, const FlatLevel& flat,
                        const FlatLevel::Hidden& hidden,
                        const CategoryValueMap& written);
  void WriteTimestamp(const char* name, std::uint64_t milliseconds);
  // Closes the root and returns the whole text, with no final line break.
  // The text stays valid while the writer lives.
  std::string_view Finish();

 private:
  // The JSON form of a stored value: null for kEmpty, kTimestamp and
  // kKeyValuePairs and for non-finite numbers; doubles keep a decimal point.
  void WriteValue(const Variant& value, int depth);
  // A name (as_key) or a string value, as its UTF-8 bytes.
  void WriteText(const tessel_ustring& text, bool as_key);
  // The same for a name or text that a loaded file holds as `bytes`.
  void WriteFileText(std::string_view bytes, bool as_key);
  // The value of an entry of a flat level.
  void WriteFileValue(const FlatLevel& flat, std::uint32_t entry);
  // One category: the flat level's (`category`, or FlatLevel::kNone) and
  // the written one (or null), which share their name when both are given.
  void WriteCategory(const FlatLevel& flat, std::uint32_t category,
                     const CategoryValueMap::value_type* written);
  // The entries of a category in order, reused from one category to the
  // next.
  std::vector<std::uint32_t> order_;

  using Buffer =
      rapidjson::GenericStringBuffer<rapidjson::UTF8<>, NewAllocator>;
  Buffer buffer_;
  rapidjson::PrettyWriter<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                          NewAllocator>
      writer_;
  // The UTF-8 of the text being written; it only grows, so that the texts of
  // one file take one allocation or a few.
  std::vector<char> utf8_;
};

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_JSON_STORE_JSON_CONVERT_H_
