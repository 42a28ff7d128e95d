// Variant: the tagged value of the preferences interface, with its companions.
//
// A Variant holds one value of one of thirteen kinds. Copies are independent
// values; texts are shared between copies by an atomic reference count, so
// copies of one text may be made, assigned and destroyed on different threads
// at once. One Variant object is still used by one thread at a time, like any
// standard container (several threads may read it while none writes it).
// Numeric conversions saturate. A wrong-kind access throws
// VariantCastError; a subscript outside a vector or a missing dictionary key
// throws std::out_of_range.
#ifndef TESSEL_VALUES_VARIANT_H_
#define TESSEL_VALUES_VARIANT_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessel/foundation/export.h"
#include "tessel/foundation/ustring.h"

namespace tessel {
namespace utils {

class Variant;

// The kinds. The codes are part of the stored formats and never change.
enum EVariantType : std::int32_t {
  kEmpty = 0,
  kBool = 1,
  kInt8 = 2,
  kInt16 = 3,
  kInt32 = 4,
  kInt64 = 5,
  kFloat = 6,
  kDouble = 7,
  kString = 8,
  kTimestamp = 9,
  kVector = 10,
  kDictionary = 11,
  kKeyValuePairs = 12,
};

using VariantVector = std::vector<Variant>;
// Ordered by tessel_ustring::Compare: case-sensitive.
using VariantMap = std::map<tessel_ustring, Variant>;
using KeyValuePairs = std::vector<std::pair<tessel_ustring, Variant>>;

// Thrown by a typed getter, subscript, GetLength or GetKeys of the wrong kind.
class TESSEL_PREFS_EXPORT VariantCastError : public std::runtime_error {
 public:
  explicit VariantCastError(const std::string& message);
};

// A 4-byte colour. A Variant holds it as the kInt32 whose bytes are these.
struct TESSEL_PREFS_EXPORT CColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  bool operator==(const CColor& o) const {
    return red == o.red && green == o.green && blue == o.blue &&
           alpha == o.alpha;
  }
};

// An 8-byte time value: 100-nanosecond ticks since 1970-01-01 UTC. A Variant
// holds it as kTimestamp.
struct TESSEL_PREFS_EXPORT Time {
  std::int64_t ticks = 0;
  bool operator==(const Time& o) const { return ticks == o.ticks; }
};

// The text holder of a kString Variant, shared by the Variants that copy it.
// count_ is the number of Variants that share it; it never wraps: a copy made
// at the largest count gets a holder of its own.
struct SharedString {
  std::atomic<std::uint32_t> count_;
  tessel_ustring text_;
};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "the count keeps the layout of a 32-bit unsigned integer");

class TESSEL_PREFS_EXPORT Variant {
 public:
  Variant() noexcept : type_(kEmpty) { value_.i64 = 0; }
  Variant(bool value) noexcept;  // NOLINT(runtime/explicit)
  // Any integer type: kInt8, kInt16, kInt32 or kInt64 by its width, the bits
  // kept (an unsigned 3000000000 is held as the kInt32 -1294967296).
  template <typename T,
            typename std::enable_if<std::is_integral<T>::value &&
                                        !std::is_same<T, bool>::value,
                                    int>::type = 0>
  Variant(T value) noexcept {  // NOLINT(runtime/explicit)
    static_assert(sizeof(T) <= 8, "no kind holds integers wider than 64 bits");
    // The conversion to unsigned keeps the two's complement bits.
    SetInteger(static_cast<std::uint64_t>(value), sizeof(T));
  }
  Variant(float value) noexcept;         // NOLINT(runtime/explicit)
  Variant(double value) noexcept;        // NOLINT(runtime/explicit)
  Variant(const tessel_ustring& value);  // NOLINT(runtime/explicit)
  // Takes the text's storage; `value` is left empty.
  Variant(tessel_ustring&& value);  // NOLINT(runtime/explicit)
  // UTF-8 text, as tessel_ustring(const char*).
  Variant(const char* value);             // NOLINT(runtime/explicit)
  Variant(const CColor& value) noexcept;  // NOLINT(runtime/explicit)
  Variant(const Time& value) noexcept;    // NOLINT(runtime/explicit)
  Variant(const VariantVector& value);    // NOLINT(runtime/explicit)
  Variant(const VariantMap& value);       // NOLINT(runtime/explicit)
  Variant(const KeyValuePairs& value);    // NOLINT(runtime/explicit)
  // A kString copy shares the other's text holder and counts one more user;
  // a container copy is deep.
  Variant(const Variant& other);
  // The source becomes kEmpty.
  Variant(Variant&& other) noexcept;
  virtual ~Variant();

  // Each assignment gives the kind and value the matching constructor would,
  // and releases the old payload. Assigning a Variant itself, or a text or
  // container that it holds, leaves it holding that same value.
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  template <typename T,
            typename std::enable_if<std::is_integral<T>::value &&
                                        !std::is_same<T, bool>::value,
                                    int>::type = 0>
  Variant& operator=(T value) {
    return *this = Variant(value);
  }
  Variant& operator=(bool value);
  Variant& operator=(float value);
  Variant& operator=(double value);
  Variant& operator=(const tessel_ustring& value);
  Variant& operator=(const char* value);
  Variant& operator=(const CColor& value);
  Variant& operator=(const Time& value);
  Variant& operator=(const VariantVector& value);
  Variant& operator=(const VariantMap& value);
  Variant& operator=(const KeyValuePairs& value);

  EVariantType GetType() const { return static_cast<EVariantType>(type_); }

  // kBool: its value; integers and floats: not 0 (a NaN is true); else false.
  bool ToBool() const;
  // Saturating conversions. Integer kinds are read as signed; a value below
  // the target's range gives its minimum, one above gives its maximum (so a
  // negative value gives 0 for an unsigned target). Floats below the minimum
  // give the minimum, floats at or above maximum + 1 give the maximum, other
  // floats are truncated toward zero; a NaN gives 0. Kinds other than
  // kInt8..kDouble give 0.
  std::int8_t ToInt8() const;
  std::uint8_t ToUInt8() const;
  std::int16_t ToInt16() const;
  std::uint16_t ToUInt16() const;
  std::int32_t ToInt32() const;
  std::uint32_t ToUInt32() const;
  std::int64_t ToInt64() const;
  std::uint64_t ToUInt64() const;
  // Integers and floats converted to the nearest value (a double beyond the
  // float range rounds to an infinity, a NaN stays a NaN); other kinds 0.0.
  float ToFloat() const;
  double ToDouble() const;

  // kString: its text; any other kind: a process-wide empty text.
  const tessel_ustring& GetString() const;
  // kString: assigns the text to `out` and returns true; otherwise false and
  // `out` is left alone.
  bool GetString(tessel_ustring& out) const;

  // Each throws VariantCastError when the Variant is not of the kind named.
  CColor GetColor() const;                        // kInt32
  Time GetTime() const;                           // kTimestamp
  const VariantVector& GetVector() const;         // kVector
  VariantVector& GetVector();                     // kVector
  const VariantMap& GetDictionary() const;        // kDictionary
  VariantMap& GetDictionary();                    // kDictionary
  const KeyValuePairs& GetKeyValuePairs() const;  // kKeyValuePairs
  KeyValuePairs& GetKeyValuePairs();              // kKeyValuePairs
  std::size_t GetLength() const;                  // kVector: element count
  std::vector<tessel_ustring> GetKeys() const;    // kDictionary: keys in order
  bool HasKey(const tessel_ustring& key) const;   // kDictionary, exact match

  // kVector only; an index outside the vector (a negative one included)
  // throws std::out_of_range.
  Variant& operator[](std::int32_t index);
  const Variant& operator[](std::int32_t index) const;
  // kDictionary only; a missing key throws std::out_of_range and inserts
  // nothing.
  Variant& operator[](const tessel_ustring& key);
  const Variant& operator[](const tessel_ustring& key) const;

  // Different kinds are never equal; kEmpty is equal to nothing; floats
  // compare as IEEE numbers; texts and keys compare exactly.
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

 private:
  union Payload {
    bool b;
    std::int8_t i8;
    std::int16_t i16;
    std::int32_t i32;
    std::int64_t i64;
    float f;
    double d;
    SharedString* str;
    VariantVector* vec;
    VariantMap* map;
    KeyValuePairs* pairs;
  };

  // Sets the kind for an integer `width` bytes wide and keeps the low
  // `width` bytes of `bits`.
  void SetInteger(std::uint64_t bits, std::size_t width) noexcept;
  // The saturating conversion of a kInt8..kDouble value to the integer type
  // T; 0 for other kinds.
  template <typename T>
  T Saturate() const noexcept;
  // Frees or un-shares the payload. The kind and cell are left as they were.
  void Release() noexcept;

  std::int32_t type_;
  Payload value_;
};

// A holder of one VariantMap that the JSON store fills through SetValue.
class TESSEL_PREFS_EXPORT Dictionary {
 public:
  Dictionary() = default;
  explicit Dictionary(const VariantMap& values) : values_(values) {}
  virtual ~Dictionary();
  // Stores `value` under `key`, replacing an entry with the same key.
  virtual void SetValue(const tessel_ustring& key, const Variant& value);

  const VariantMap& GetValues() const { return values_; }

 private:
  VariantMap values_;
};

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_VALUES_VARIANT_H_
