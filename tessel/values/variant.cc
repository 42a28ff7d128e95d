#include "tessel/values/variant.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <utility>

namespace tessel {
namespace utils {

namespace {

static_assert(sizeof(CColor) == 4, "a colour is carried as 4 bytes");
static_assert(sizeof(Time) == 8, "a time is carried as 8 bytes");
static_assert(std::is_trivially_copyable<CColor>::value &&
                  std::is_trivially_copyable<Time>::value,
              "colours and times are carried by their bytes");

// The value of type To whose bytes are those of `from`.
template <typename To, typename From>
To BitCast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "byte reinterpretation only");
  To to;
  // Through void*: CColor and Time are trivially copyable but have default
  // member initializers, which the compiler's memcpy check dislikes.
  std::memcpy(static_cast<void*>(&to), &from, sizeof(To));
  return to;
}

[[noreturn]] void ThrowCastError(const std::type_info& type,
                                 const char* reason) {
  throw VariantCastError(std::string("Could not cast Variant to ") +
                         type.name() + ": " + reason);
}

// An integer clamped into the range of T.
template <typename T>
T SaturateInteger(std::int64_t value) noexcept {
  if constexpr (std::is_signed<T>::value) {
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
      return std::numeric_limits<T>::min();
    }
    if (value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
  } else {
    if (value < 0) return 0;
    if (static_cast<std::uint64_t>(value) >
        static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
  }
}

// A floating value of type F clamped into the range of T and truncated toward
// zero. The bounds are powers of two, exact in F, so the tests are made in F
// and the final conversion is always in range. A NaN gives 0.
template <typename T, typename F>
T SaturateFloating(F value) noexcept {
  if (std::isnan(value)) return 0;
  // max + 1: 2^(n-1) for a signed n-bit T, 2^n for an unsigned one.
  const F upper = std::ldexp(F(1), std::numeric_limits<T>::digits);
  const F lower = std::is_signed<T>::value ? -upper : F(0);
  if (value < lower) return std::numeric_limits<T>::min();
  if (value >= upper) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// The float nearest to `value`, as an IEEE conversion rounds it, without
// converting a double outside the float range.
float DoubleToFloat(double value) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(value) > kMax) {
    // Half a float step above the largest float (its step is 2^104): below
    // this a value rounds down to the largest float, from it on (ties go to
    // the even neighbour, an infinity) to an infinity.
    const double overflow = kMax + std::ldexp(1.0, 103);
    const float magnitude = std::fabs(value) < overflow
                                ? std::numeric_limits<float>::max()
                                : std::numeric_limits<float>::infinity();
    return value < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(value);
}

// Counts one more user of `holder` and returns it; at the largest count,
// returns a new holder of the same text instead, rather than wrapping the
// count to 0 and letting the next release free a text still in use. Only
// the atomicity of the increment matters here (the holder is reached
// through a Variant that the caller already holds).
SharedString* ShareOrCopy(SharedString* holder) {
  std::uint32_t count = holder->count_.load(std::memory_order_relaxed);
  do {
    if (count == std::numeric_limits<std::uint32_t>::max()) {
      return new SharedString{1, holder->text_};
    }
  } while (!holder->count_.compare_exchange_weak(count, count + 1,
                                                 std::memory_order_relaxed));
  return holder;
}

// Counts one user less and frees the holder when it was the last. A count of
// 1 (or 0) means that no other Variant shares the holder, so nobody else can
// change the count: the common unshared text is freed without an atomic
// read-modify-write. The acquire and release orders make every use of the
// text by another thread happen before the holder is freed.
void Unshare(SharedString* holder) noexcept {
  if (holder->count_.load(std::memory_order_acquire) > 1 &&
      holder->count_.fetch_sub(1, std::memory_order_acq_rel) > 1) {
    return;
  }
  delete holder;
}

}  // namespace

VariantCastError::VariantCastError(const std::string& message)
    : std::runtime_error(message) {}

Variant::Variant(bool value) noexcept : type_(kBool) {
  value_.i64 = 0;
  value_.b = value;
}

Variant::Variant(float value) noexcept : type_(kFloat) {
  value_.i64 = 0;
  value_.f = value;
}

Variant::Variant(double value) noexcept : type_(kDouble) { value_.d = value; }

Variant::Variant(const tessel_ustring& value) : type_(kString) {
  value_.str = new SharedString{1, value};
}

Variant::Variant(tessel_ustring&& value) : type_(kString) {
  value_.str = new SharedString{1, std::move(value)};
}

Variant::Variant(const char* value) : Variant(tessel_ustring(value)) {}

Variant::Variant(const CColor& value) noexcept : type_(kInt32) {
  value_.i64 = 0;
  value_.i32 = BitCast<std::int32_t>(value);
}

Variant::Variant(const Time& value) noexcept : type_(kTimestamp) {
  value_.i64 = BitCast<std::int64_t>(value);
}

Variant::Variant(const VariantVector& value) : type_(kVector) {
  value_.vec = new VariantVector(value);
}

Variant::Variant(const VariantMap& value) : type_(kDictionary) {
  value_.map = new VariantMap(value);
}

Variant::Variant(const KeyValuePairs& value) : type_(kKeyValuePairs) {
  value_.pairs = new KeyValuePairs(value);
}

Variant::Variant(const Variant& other) : type_(other.type_) {
  switch (other.type_) {
    case kString:
      value_.str = ShareOrCopy(other.value_.str);
      break;
    case kVector:
      value_.vec = new VariantVector(*other.value_.vec);
      break;
    case kDictionary:
      value_.map = new VariantMap(*other.value_.map);
      break;
    case kKeyValuePairs:
      value_.pairs = new KeyValuePairs(*other.value_.pairs);
      break;
    default:
      value_ = other.value_;
      break;
  }
}

Variant::Variant(Variant&& other) noexcept
    : type_(other.type_), value_(other.value_) {
  other.type_ = kEmpty;
  other.value_.i64 = 0;
}

Variant::~Variant() { Release(); }

void Variant::Release() noexcept {
  switch (type_) {
    case kString:
      Unshare(value_.str);
      break;
    case kVector:
      delete value_.vec;
      break;
    case kDictionary:
      delete value_.map;
      break;
    case kKeyValuePairs:
      delete value_.pairs;
      break;
    default:
      break;
  }
}

void Variant::SetInteger(std::uint64_t bits, std::size_t width) noexcept {
  value_.i64 = 0;
  switch (width) {
    case 1:
      type_ = kInt8;
      value_.i8 = BitCast<std::int8_t>(static_cast<std::uint8_t>(bits));
      break;
    case 2:
      type_ = kInt16;
      value_.i16 = BitCast<std::int16_t>(static_cast<std::uint16_t>(bits));
      break;
    case 4:
      type_ = kInt32;
      value_.i32 = BitCast<std::int32_t>(static_cast<std::uint32_t>(bits));
      break;
    default:
      type_ = kInt64;
      value_.i64 = BitCast<std::int64_t>(bits);
      break;
  }
}

// Every assignment builds the new value first and then moves it in, so that a
// failed copy leaves the Variant as it was and a value taken from the
// Variant's own payload is copied before that payload is released.

namespace {

// Kinds whose payload is the cell itself, with nothing to free or share.
bool IsPlainKind(std::int32_t type) {
  return (type >= kEmpty && type <= kDouble) || type == kTimestamp;
}

}  // namespace

Variant& Variant::operator=(const Variant& other) {
  if (this == &other) return *this;
  if (IsPlainKind(type_) && IsPlainKind(other.type_)) {
    type_ = other.type_;
    value_ = other.value_;
    return *this;
  }
  if (type_ == kString && other.type_ == kString &&
      value_.str == other.value_.str) {
    return *this;
  }
  return *this = Variant(other);
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this Variant's own container: take its payload
  // before releasing ours.
  const std::int32_t type = other.type_;
  const Payload value = other.value_;
  other.type_ = kEmpty;
  other.value_.i64 = 0;
  Release();
  type_ = type;
  value_ = value;
  return *this;
}

Variant& Variant::operator=(bool value) { return *this = Variant(value); }
Variant& Variant::operator=(float value) { return *this = Variant(value); }
Variant& Variant::operator=(double value) { return *this = Variant(value); }
Variant& Variant::operator=(const tessel_ustring& value) {
  return *this = Variant(value);
}
Variant& Variant::operator=(const char* value) {
  return *this = Variant(value);
}
Variant& Variant::operator=(const CColor& value) {
  return *this = Variant(value);
}
Variant& Variant::operator=(const Time& value) {
  return *this = Variant(value);
}
Variant& Variant::operator=(const VariantVector& value) {
  return *this = Variant(value);
}
Variant& Variant::operator=(const VariantMap& value) {
  return *this = Variant(value);
}
Variant& Variant::operator=(const KeyValuePairs& value) {
  return *this = Variant(value);
}

bool Variant::ToBool() const {
  switch (type_) {
    case kBool:
      return value_.b;
    case kInt8:
      return value_.i8 != 0;
    case kInt16:
      return value_.i16 != 0;
    case kInt32:
      return value_.i32 != 0;
    case kInt64:
      return value_.i64 != 0;
    case kFloat:
      return value_.f != 0.0f;  // a NaN is not 0
    case kDouble:
      return value_.d != 0.0;
    default:
      return false;
  }
}

template <typename T>
T Variant::Saturate() const noexcept {
  switch (type_) {
    case kInt8:
      return SaturateInteger<T>(value_.i8);
    case kInt16:
      return SaturateInteger<T>(value_.i16);
    case kInt32:
      return SaturateInteger<T>(value_.i32);
    case kInt64:
      return SaturateInteger<T>(value_.i64);
    case kFloat:
      return SaturateFloating<T>(value_.f);
    case kDouble:
      return SaturateFloating<T>(value_.d);
    default:
      return 0;
  }
}

std::int8_t Variant::ToInt8() const { return Saturate<std::int8_t>(); }
std::uint8_t Variant::ToUInt8() const { return Saturate<std::uint8_t>(); }
std::int16_t Variant::ToInt16() const { return Saturate<std::int16_t>(); }
std::uint16_t Variant::ToUInt16() const { return Saturate<std::uint16_t>(); }
std::int32_t Variant::ToInt32() const { return Saturate<std::int32_t>(); }
std::uint32_t Variant::ToUInt32() const { return Saturate<std::uint32_t>(); }
std::int64_t Variant::ToInt64() const { return Saturate<std::int64_t>(); }
std::uint64_t Variant::ToUInt64() const { return Saturate<std::uint64_t>(); }

float Variant::ToFloat() const {
  switch (type_) {
    case kInt8:
      return value_.i8;
    case kInt16:
      return value_.i16;
    case kInt32:
      return static_cast<float>(value_.i32);
    case kInt64:
      return static_cast<float>(value_.i64);
    case kFloat:
      return value_.f;
    case kDouble:
      return DoubleToFloat(value_.d);
    default:
      return 0.0f;
  }
}

double Variant::ToDouble() const {
  switch (type_) {
    case kInt8:
      return value_.i8;
    case kInt16:
      return value_.i16;
    case kInt32:
      return value_.i32;
    case kInt64:
      return static_cast<double>(value_.i64);
    case kFloat:
      return value_.f;
    case kDouble:
      return value_.d;
    default:
      return 0.0;
  }
}

const tessel_ustring& Variant::GetString() const {
  if (type_ == kString) return value_.str->text_;
  // Never destroyed, so that it stays valid for Variants destroyed at exit.
  static const tessel_ustring* const empty = new tessel_ustring();
  return *empty;
}

bool Variant::GetString(tessel_ustring& out) const {
  if (type_ != kString) return false;
  out = value_.str->text_;
  return true;
}

CColor Variant::GetColor() const {
  if (type_ != kInt32) ThrowCastError(typeid(CColor), "not a 4-byte integer");
  return BitCast<CColor>(value_.i32);
}

Time Variant::GetTime() const {
  if (type_ != kTimestamp) ThrowCastError(typeid(Time), "not a timestamp");
  return BitCast<Time>(value_.i64);
}

const VariantVector& Variant::GetVector() const {
  if (type_ != kVector) ThrowCastError(typeid(VariantVector), "not a vector");
  return *value_.vec;
}

VariantVector& Variant::GetVector() {
  if (type_ != kVector) ThrowCastError(typeid(VariantVector), "not a vector");
  return *value_.vec;
}

const VariantMap& Variant::GetDictionary() const {
  if (type_ != kDictionary) {
    ThrowCastError(typeid(VariantMap), "not a dictionary");
  }
  return *value_.map;
}

VariantMap& Variant::GetDictionary() {
  if (type_ != kDictionary) {
    ThrowCastError(typeid(VariantMap), "not a dictionary");
  }
  return *value_.map;
}

const KeyValuePairs& Variant::GetKeyValuePairs() const {
  if (type_ != kKeyValuePairs) {
    ThrowCastError(typeid(KeyValuePairs), "not key-value pairs");
  }
  return *value_.pairs;
}

KeyValuePairs& Variant::GetKeyValuePairs() {
  if (type_ != kKeyValuePairs) {
    ThrowCastError(typeid(KeyValuePairs), "not key-value pairs");
  }
  return *value_.pairs;
}

std::size_t Variant::GetLength() const {
  if (type_ != kVector) {
    throw VariantCastError("Variant does not have a length: not a vector");
  }
  return value_.vec->size();
}

std::vector<tessel_ustring> Variant::GetKeys() const {
  if (type_ != kDictionary) {
    throw VariantCastError("Could list keys: not a dictionary");
  }
  std::vector<tessel_ustring> keys;
  keys.reserve(value_.map->size());
  for (const auto& entry : *value_.map) keys.push_back(entry.first);
  return keys;
}

bool Variant::HasKey(const tessel_ustring& key) const {
  if (type_ != kDictionary) {
    throw VariantCastError("Could not subscript Variant: not a dictionary");
  }
  return value_.map->find(key) != value_.map->end();
}

// A negative index becomes a huge size and fails the bounds check of at().
Variant& Variant::operator[](std::int32_t index) {
  if (type_ != kVector) {
    throw VariantCastError("Could not subscript Variant: not a vector");
  }
  return value_.vec->at(static_cast<std::size_t>(index));
}

const Variant& Variant::operator[](std::int32_t index) const {
  if (type_ != kVector) {
    throw VariantCastError("Could not subscript Variant: not a vector");
  }
  return value_.vec->at(static_cast<std::size_t>(index));
}

Variant& Variant::operator[](const tessel_ustring& key) {
  if (type_ != kDictionary) {
    throw VariantCastError("Could not subscript Variant: not a dictionary");
  }
  return value_.map->at(key);
}

const Variant& Variant::operator[](const tessel_ustring& key) const {
  if (type_ != kDictionary) {
    throw VariantCastError("Could not subscript Variant: not a dictionary");
  }
  return value_.map->at(key);
}

bool Variant::operator==(const Variant& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case kBool:
      return value_.b == other.value_.b;
    case kInt8:
      return value_.i8 == other.value_.i8;
    case kInt16:
      return value_.i16 == other.value_.i16;
    case kInt32:
      return value_.i32 == other.value_.i32;
    case kInt64:
    case kTimestamp:
      return value_.i64 == other.value_.i64;
    case kFloat:
      return value_.f == other.value_.f;
    case kDouble:
      return value_.d == other.value_.d;
    case kString:
      return value_.str->text_.Compare(other.value_.str->text_) == 0;
    case kVector:
      return *value_.vec == *other.value_.vec;
    case kKeyValuePairs:
    case kDictionary: {
      // Both walk their entries in order: the pairs as inserted, the maps by
      // key.
      const auto same_entry = [](const auto& a, const auto& b) {
        return a.first.Compare(b.first) == 0 && a.second == b.second;
      };
      if (type_ == kDictionary) {
        return value_.map->size() == other.value_.map->size() &&
               std::equal(value_.map->begin(), value_.map->end(),
                          other.value_.map->begin(), same_entry);
      }
      return value_.pairs->size() == other.value_.pairs->size() &&
             std::equal(value_.pairs->begin(), value_.pairs->end(),
                        other.value_.pairs->begin(), same_entry);
    }
    default:  // kEmpty equals nothing
      return false;
  }
}

Dictionary::~Dictionary() = default;

void Dictionary::SetValue(const tessel_ustring& key, const Variant& value) {
  values_.insert_or_assign(key, value);
}

}  // namespace utils
}  // namespace tessel
