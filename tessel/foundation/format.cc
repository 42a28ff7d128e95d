#include "tessel/foundation/format.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace tessel {
namespace utils {
namespace {

using Unit = tessel_ustring::Unit;
using Units = tessel_ustring::Units;
using SignedSize = std::make_signed_t<std::size_t>;
using UnsignedPtrDiff = std::make_unsigned_t<std::ptrdiff_t>;

// The C library's narrow snprintf in its C99 form on every platform (mingw's
// default one is the system runtime's, which lacks parts of C99).
template <typename... Args>
int NarrowPrint(char* buffer, std::size_t size, const char* narrow_format,
                Args... args) {
#if defined(__MINGW32__)
  return __mingw_snprintf(buffer, size, narrow_format, args...);
#else
  return std::snprintf(buffer, size, narrow_format, args...);
#endif
}

enum Flag : unsigned {
  kMinus = 1,
  kPlus = 2,
  kSpace = 4,
  kHash = 8,
  kZero = 16,
};

enum class Length { kNone, kHH, kH, kL, kLL, kZ, kJ, kT, kBigL };

// A width or precision: absent, written in the format, or taken from an int
// argument.
struct Amount {
  enum class Source { kNone, kFixed, kArgument };
  Source source = Source::kNone;
  int value = 0;
  std::size_t slot = 0;
};

// A literal run of the format, [begin, end), when `conversion` is 0;
// otherwise one conversion ('%' for %%).
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  char conversion = 0;
  unsigned flags = 0;
  Amount width;
  Amount precision;
  Length length = Length::kNone;
  std::size_t slot = 0;
};

bool IsIntegerConversion(char c) { return std::strchr("diouxX", c) != nullptr; }
bool IsRealConversion(char c) { return std::strchr("fFeEgGaA", c) != nullptr; }

// Parses a whole format into pieces and the kinds of its argument slots.
class Parser {
 public:
  Parser(const Unit* format, std::size_t length)
      : format_(format), length_(length) {}

  bool Parse() {
    std::size_t i = 0;
    while (i < length_) {
      if (format_[i] != '%') {
        const std::size_t begin = i;
        while (i < length_ && format_[i] != '%') ++i;
        Piece literal;
        literal.begin = begin;
        literal.end = i;
        pieces_.push_back(literal);
        continue;
      }
      ++i;
      if (!ParseConversion(&i)) return false;
    }
    // Every numbered argument up to the highest must be used.
    for (const int kind : kinds_) {
      if (kind < 0) return false;
    }
    return true;
  }

  const std::vector<Piece>& pieces() const { return pieces_; }
  const std::vector<int>& kinds() const { return kinds_; }

 private:
  enum class Mode { kUnknown, kUnnumbered, kNumbered };

  // The unit at `i`, or 0 past the end (the format ends at its first NUL).
  Unit At(std::size_t i) const { return i < length_ ? format_[i] : Unit(0); }
  static bool IsDigit(Unit unit) { return unit >= '0' && unit <= '9'; }

  // Reads decimal digits at *i; false when the number exceeds INT_MAX.
  bool ReadNumber(std::size_t* i, int* value) const {
    long long number = 0;
    bool overflow = false;
    while (IsDigit(At(*i))) {
      number = number * 10 + (At(*i) - '0');
      if (number > INT_MAX) {
        overflow = true;
        number = INT_MAX;
      }
      ++*i;
    }
    *value = static_cast<int>(number);
    return !overflow;
  }

  // Reads "n$" at *i when it is there: an argument number from 1.
  // Returns 0 when there is none and -1 when it is out of range.
  long long ReadArgumentNumber(std::size_t* i) const {
    if (!(At(*i) >= '1' && At(*i) <= '9')) return 0;
    std::size_t j = *i;
    int number = 0;
    const bool fits = ReadNumber(&j, &number);
    if (At(j) != '$') return 0;
    *i = j + 1;
    if (!fits || static_cast<std::size_t>(number) > kMaxFormatArguments) {
      return -1;
    }
    return number;
  }

  bool SetMode(Mode mode) {
    if (mode_ == Mode::kUnknown) mode_ = mode;
    return mode_ == mode;
  }

  // Gives the argument numbered `number` (or, with 0, the next unnumbered
  // one) the kind `kind`; false on a conflict.
  bool UseSlot(long long number, FormatArgKind kind, std::size_t* slot) {
    const int k = static_cast<int>(kind);
    if (number == 0) {
      *slot = kinds_.size();
      kinds_.push_back(k);
      return true;
    }
    *slot = static_cast<std::size_t>(number - 1);
    if (kinds_.size() <= *slot) kinds_.resize(*slot + 1, -1);
    if (kinds_[*slot] >= 0 && kinds_[*slot] != k) return false;
    kinds_[*slot] = k;
    return true;
  }

  // A width or precision at *i: digits, or * with an argument number in a
  // numbered format.
  bool ReadAmount(std::size_t* i, bool numbered, Amount* amount) {
    if (At(*i) == '*') {
      ++*i;
      long long number = 0;
      if (numbered) {
        number = ReadArgumentNumber(i);
        if (number <= 0) return false;
      }
      amount->source = Amount::Source::kArgument;
      return UseSlot(number, FormatArgKind::kInt, &amount->slot);
    }
    amount->source = Amount::Source::kFixed;
    return ReadNumber(i, &amount->value);
  }

  bool ParseConversion(std::size_t* position) {
    std::size_t i = *position;
    Piece piece;
    if (At(i) == '%') {
      piece.conversion = '%';
      pieces_.push_back(piece);
      *position = i + 1;
      return true;
    }
    const long long number = ReadArgumentNumber(&i);
    if (number < 0) return false;
    const bool numbered = number > 0;
    if (!SetMode(numbered ? Mode::kNumbered : Mode::kUnnumbered)) return false;

    for (;; ++i) {
      const Unit unit = At(i);
      if (unit == '-') {
        piece.flags |= kMinus;
      } else if (unit == '+') {
        piece.flags |= kPlus;
      } else if (unit == ' ') {
        piece.flags |= kSpace;
      } else if (unit == '#') {
        piece.flags |= kHash;
      } else if (unit == '0') {
        piece.flags |= kZero;
      } else {
        break;
      }
    }
    if ((At(i) == '*' || IsDigit(At(i))) &&
        !ReadAmount(&i, numbered, &piece.width)) {
      return false;
    }
    if (At(i) == '.') {
      ++i;
      if (!ReadAmount(&i, numbered, &piece.precision)) return false;
    }
    switch (At(i)) {
      case 'h':
        ++i;
        piece.length = At(i) == 'h' ? (++i, Length::kHH) : Length::kH;
        break;
      case 'l':
        ++i;
        piece.length = At(i) == 'l' ? (++i, Length::kLL) : Length::kL;
        break;
      case 'z':
        ++i;
        piece.length = Length::kZ;
        break;
      case 'j':
        ++i;
        piece.length = Length::kJ;
        break;
      case 't':
        ++i;
        piece.length = Length::kT;
        break;
      case 'L':
        ++i;
        piece.length = Length::kBigL;
        break;
      default:
        break;
    }
    const Unit unit = At(i);
    if (unit == 0 || unit > 0x7F) return false;
    piece.conversion = static_cast<char>(unit);
    ++i;

    FormatArgKind kind;
    if (!KindOf(piece, &kind)) return false;
    if (!UseSlot(number, kind, &piece.slot)) return false;
    pieces_.push_back(piece);
    *position = i;
    return true;
  }

  // The argument kind of a conversion; false when the conversion, its length
  // modifier, flags or precision are not accepted.
  static bool KindOf(const Piece& piece, FormatArgKind* kind) {
    const char c = piece.conversion;
    const unsigned flags = piece.flags;
    const bool has_precision = piece.precision.source != Amount::Source::kNone;
    using K = FormatArgKind;
    if (c == 'd' || c == 'i') {
      if (flags & kHash) return false;
      static constexpr K kKinds[] = {K::kInt,    K::kInt,      K::kInt,
                                     K::kLong,   K::kLongLong, K::kSignedSize,
                                     K::kIntMax, K::kPtrDiff};
      if (piece.length == Length::kBigL) return false;
      *kind = kKinds[static_cast<int>(piece.length)];
      return true;
    }
    if (IsIntegerConversion(c)) {  // u o x X
      if (c == 'u' && (flags & kHash)) return false;
      static constexpr K kKinds[] = {K::kUnsigned,         K::kUnsigned,
                                     K::kUnsigned,         K::kUnsignedLong,
                                     K::kUnsignedLongLong, K::kSize,
                                     K::kUnsignedIntMax,   K::kUnsignedPtrDiff};
      if (piece.length == Length::kBigL) return false;
      *kind = kKinds[static_cast<int>(piece.length)];
      return true;
    }
    if (IsRealConversion(c)) {
      if (piece.length == Length::kNone || piece.length == Length::kL) {
        *kind = K::kDouble;
        return true;
      }
      if (piece.length == Length::kBigL) {
        *kind = K::kLongDouble;
        return true;
      }
      return false;
    }
    if (c == 'c' || c == 's') {
      if (flags & (kHash | kZero)) return false;
      if (piece.length != Length::kNone && piece.length != Length::kL) {
        return false;
      }
      if (c == 'c' && has_precision) return false;
      *kind = c == 'c' ? K::kInt : K::kText;
      return true;
    }
    if (c == 'p') {
      if (flags & ~static_cast<unsigned>(kMinus)) return false;
      if (piece.length != Length::kNone || has_precision) return false;
      *kind = K::kPointer;
      return true;
    }
    return false;
  }

  const Unit* format_;
  std::size_t length_;
  Mode mode_ = Mode::kUnknown;
  std::vector<Piece> pieces_;
  std::vector<int> kinds_;  // FormatArgKind of each slot, -1 while unused
};

// Writes the rendered pieces into an output limited to `max_units` units.
class Renderer {
 public:
  Renderer(const Unit* format, const std::vector<FormatArg>& args,
           std::size_t max_units, Units* out)
      : format_(format),
        args_(args),
        max_units_(max_units),
        out_(out),
        start_(out->size()) {}

  // The width and precision of `piece` with their arguments applied: a
  // negative width argument sets the - flag, a negative precision argument
  // means none (-1). False when either is above INT_MAX.
  bool Resolve(const Piece& piece, unsigned* flags, long long* width,
               int* precision) const {
    *flags = piece.flags;
    *width = 0;
    *precision = -1;
    if (piece.width.source == Amount::Source::kFixed) {
      *width = piece.width.value;
    } else if (piece.width.source == Amount::Source::kArgument) {
      const long long value = args_[piece.width.slot].integer;
      if (value < 0) *flags |= kMinus;
      *width = value < 0 ? -value : value;
    }
    if (piece.precision.source == Amount::Source::kFixed) {
      *precision = piece.precision.value;
    } else if (piece.precision.source == Amount::Source::kArgument) {
      const long long value = args_[piece.precision.slot].integer;
      if (value > INT_MAX) return false;
      *precision = value < 0 ? -1 : static_cast<int>(value);
    }
    return *width <= INT_MAX;
  }

  // Checks the lengths that the pieces demand before anything is written.
  FormatStatus CheckLowerBound(const std::vector<Piece>& pieces) const {
    unsigned long long total = 0;
    for (const Piece& piece : pieces) {
      if (piece.conversion == 0) {
        total += piece.end - piece.begin;
        continue;
      }
      unsigned flags;
      long long width;
      int precision;
      if (!Resolve(piece, &flags, &width, &precision)) {
        return FormatStatus::kTooLong;
      }
      const bool number = IsIntegerConversion(piece.conversion) ||
                          IsRealConversion(piece.conversion);
      if (number && static_cast<unsigned long long>(
                        precision < 0 ? 0 : precision) > max_units_) {
        return FormatStatus::kTooLong;
      }
      unsigned long long least = static_cast<unsigned long long>(width);
      if (IsIntegerConversion(piece.conversion) &&
          precision > static_cast<long long>(least)) {
        least = static_cast<unsigned long long>(precision);
      }
      total += least;
      if (total > max_units_) return FormatStatus::kTooLong;
    }
    return FormatStatus::kOk;
  }

  FormatStatus Render(const Piece& piece) {
    if (piece.conversion == 0) {
      return Append(format_ + piece.begin, piece.end - piece.begin);
    }
    if (piece.conversion == '%') {
      const Unit percent = '%';
      return Append(&percent, 1);
    }
    unsigned flags;
    long long width;
    int precision;
    if (!Resolve(piece, &flags, &width, &precision)) {
      return FormatStatus::kTooLong;
    }
    const FormatArg& arg = args_[piece.slot];
    const char c = piece.conversion;
    if (c == 's') {
      static const Unit kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
      const Unit* text = arg.text != nullptr ? arg.text : kNull;
      std::size_t n = 0;
      while ((precision < 0 || n < static_cast<std::size_t>(precision)) &&
             text[n] != 0) {
        ++n;
      }
      return Padded(text, n, flags, width);
    }
    if (c == 'c') {
      const Unit unit =
          static_cast<Unit>(static_cast<std::uint16_t>(arg.integer));
      return Padded(&unit, 1, flags, width);
    }
    // + and space mean nothing to an unsigned conversion; they are left out
    // so that no C library can read them otherwise.
    const bool is_unsigned = IsIntegerConversion(c) && c != 'd' && c != 'i';
    if (is_unsigned) flags &= ~static_cast<unsigned>(kPlus | kSpace);
    std::string narrow_format = "%";
    if (flags & kMinus) narrow_format += '-';
    if (flags & kPlus) narrow_format += '+';
    if (flags & kSpace) narrow_format += ' ';
    if (flags & kHash || c == 'p') narrow_format += '#';
    if (flags & kZero) narrow_format += '0';
    narrow_format += "*.*";
    const int w = static_cast<int>(width);
    if (c == 'p') {
      narrow_format += "llx";
      return Number(narrow_format, w, -1,
                    static_cast<unsigned long long>(
                        reinterpret_cast<std::uintptr_t>(arg.pointer)));
    }
    if (IsRealConversion(c)) {
      const bool long_real = piece.length == Length::kBigL;
      if (long_real) narrow_format += 'L';
      narrow_format += c;
      // A NaN is rendered as the infinity of its sign with "inf" replaced,
      // so that its sign shows the same on every C library.
      if (long_real) {
        const long double value = arg.long_real;
        if (std::isnan(value)) {
          return Number(narrow_format, w, precision,
                        std::copysign(HUGE_VALL, value), true);
        }
        return Number(narrow_format, w, precision, value);
      }
      const double value = arg.real;
      if (std::isnan(value)) {
        return Number(narrow_format, w, precision,
                      std::copysign(HUGE_VAL, value), true);
      }
      return Number(narrow_format, w, precision, value);
    }
    narrow_format += "ll";
    narrow_format += c;
    if (c == 'd' || c == 'i') {
      return Number(narrow_format, w, precision,
                    SignedValue(piece.length, arg));
    }
    // C requires the first digit of %#o to be 0, which a precision of 1
    // gives; not every C library does it for %#.0o of 0.
    if (c == 'o' && (flags & kHash) && precision == 0) precision = 1;
    return Number(narrow_format, w, precision,
                  UnsignedValue(piece.length, arg));
  }

 private:
  static long long SignedValue(Length length, const FormatArg& arg) {
    const long long v = arg.integer;
    switch (length) {
      case Length::kHH:
        return static_cast<signed char>(v);
      case Length::kH:
        return static_cast<short>(v);
      case Length::kL:
        return static_cast<long>(v);
      case Length::kZ:
        return static_cast<SignedSize>(v);
      case Length::kJ:
        return static_cast<long long>(static_cast<std::intmax_t>(v));
      case Length::kT:
        return static_cast<std::ptrdiff_t>(v);
      case Length::kLL:
        return v;
      default:
        return static_cast<int>(v);
    }
  }

  static unsigned long long UnsignedValue(Length length, const FormatArg& arg) {
    const unsigned long long v = arg.unsigned_integer;
    switch (length) {
      case Length::kHH:
        return static_cast<unsigned char>(v);
      case Length::kH:
        return static_cast<unsigned short>(v);
      case Length::kL:
        return static_cast<unsigned long>(v);
      case Length::kZ:
        return static_cast<std::size_t>(v);
      case Length::kJ:
        return static_cast<unsigned long long>(static_cast<std::uintmax_t>(v));
      case Length::kT:
        return static_cast<UnsignedPtrDiff>(v);
      case Length::kLL:
        return v;
      default:
        return static_cast<unsigned>(v);
    }
  }

  // Renders one number with the narrow snprintf and appends it; with
  // `nan_from_inf`, the "inf" of the output is written as "nan".
  template <typename T>
  FormatStatus Number(const std::string& narrow_format, int width,
                      int precision, T value, bool nan_from_inf = false) {
    char small[256];
    int n = NarrowPrint(small, sizeof small, narrow_format.c_str(), width,
                        precision, value);
    if (n < 0) return FormatStatus::kInvalid;
    std::string large;
    const char* text = small;
    if (static_cast<std::size_t>(n) >= sizeof small) {
      large.resize(static_cast<std::size_t>(n) + 1);
      n = NarrowPrint(&large[0], large.size(), narrow_format.c_str(), width,
                      precision, value);
      if (n < 0 || static_cast<std::size_t>(n) >= large.size()) {
        return FormatStatus::kInvalid;
      }
      text = large.data();
    }
    const std::size_t size = static_cast<std::size_t>(n);
    if (!Fits(size)) return FormatStatus::kTooLong;
    const std::size_t at = out_->size();
    out_->resize(at + size);
    for (std::size_t k = 0; k < size; ++k) {
      (*out_)[at + k] = static_cast<Unit>(static_cast<unsigned char>(text[k]));
    }
    if (nan_from_inf) {
      for (std::size_t k = at; k + 3 <= out_->size(); ++k) {
        Unit* u = &(*out_)[k];
        if (u[0] == 'i' && u[1] == 'n' && u[2] == 'f') {
          u[0] = 'n', u[1] = 'a', u[2] = 'n';
          break;
        }
        if (u[0] == 'I' && u[1] == 'N' && u[2] == 'F') {
          u[0] = 'N', u[1] = 'A', u[2] = 'N';
          break;
        }
      }
    }
    return FormatStatus::kOk;
  }

  bool Fits(std::size_t n) const {
    const std::size_t used = out_->size() - start_;
    return n <= max_units_ - used;
  }

  FormatStatus Append(const Unit* units, std::size_t n) {
    if (!Fits(n)) return FormatStatus::kTooLong;
    out_->append(units, n);
    return FormatStatus::kOk;
  }

  // Appends `n` units padded with spaces to `width`, on the left unless the
  // - flag is set.
  FormatStatus Padded(const Unit* units, std::size_t n, unsigned flags,
                      long long width) {
    const std::size_t pad = static_cast<unsigned long long>(width) > n
                                ? static_cast<std::size_t>(width) - n
                                : 0;
    if (!Fits(n) || !Fits(n + pad)) return FormatStatus::kTooLong;
    if (!(flags & kMinus)) out_->append(pad, Unit(' '));
    out_->append(units, n);
    if (flags & kMinus) out_->append(pad, Unit(' '));
    return FormatStatus::kOk;
  }

  const Unit* format_;
  const std::vector<FormatArg>& args_;
  std::size_t max_units_;
  Units* out_;
  std::size_t start_;
};

}  // namespace

FormatArg FormatArg::Int(int value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kInt;
  arg.integer = value;
  return arg;
}

FormatArg FormatArg::Unsigned(unsigned value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kUnsigned;
  arg.unsigned_integer = value;
  return arg;
}

FormatArg FormatArg::LongLong(long long value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kLongLong;
  arg.integer = value;
  return arg;
}

FormatArg FormatArg::UnsignedLongLong(unsigned long long value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kUnsignedLongLong;
  arg.unsigned_integer = value;
  return arg;
}

FormatArg FormatArg::Size(std::size_t value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kSize;
  arg.unsigned_integer = value;
  return arg;
}

FormatArg FormatArg::Double(double value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kDouble;
  arg.real = value;
  return arg;
}

FormatArg FormatArg::LongDouble(long double value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kLongDouble;
  arg.long_real = value;
  return arg;
}

FormatArg FormatArg::Text(const Unit* value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kText;
  arg.text = value;
  return arg;
}

FormatArg FormatArg::Pointer(const void* value) {
  FormatArg arg;
  arg.kind = FormatArgKind::kPointer;
  arg.pointer = value;
  return arg;
}

VaListArgSource::VaListArgSource(va_list args) { va_copy(args_, args); }

VaListArgSource::~VaListArgSource() { va_end(args_); }

bool VaListArgSource::Next(FormatArgKind kind, FormatArg* arg) {
  arg->kind = kind;
  switch (kind) {
    case FormatArgKind::kInt:
      arg->integer = va_arg(args_, int);
      break;
    case FormatArgKind::kUnsigned:
      arg->unsigned_integer = va_arg(args_, unsigned);
      break;
    case FormatArgKind::kLong:
      arg->integer = va_arg(args_, long);
      break;
    case FormatArgKind::kUnsignedLong:
      arg->unsigned_integer = va_arg(args_, unsigned long);
      break;
    case FormatArgKind::kLongLong:
      arg->integer = va_arg(args_, long long);
      break;
    case FormatArgKind::kUnsignedLongLong:
      arg->unsigned_integer = va_arg(args_, unsigned long long);
      break;
    case FormatArgKind::kSignedSize:
      arg->integer = va_arg(args_, SignedSize);
      break;
    case FormatArgKind::kSize:
      arg->unsigned_integer = va_arg(args_, std::size_t);
      break;
    case FormatArgKind::kIntMax:
      arg->integer = va_arg(args_, std::intmax_t);
      break;
    case FormatArgKind::kUnsignedIntMax:
      arg->unsigned_integer = va_arg(args_, std::uintmax_t);
      break;
    case FormatArgKind::kPtrDiff:
      arg->integer = va_arg(args_, std::ptrdiff_t);
      break;
    case FormatArgKind::kUnsignedPtrDiff:
      arg->unsigned_integer = va_arg(args_, UnsignedPtrDiff);
      break;
    case FormatArgKind::kDouble:
      arg->real = va_arg(args_, double);
      break;
    case FormatArgKind::kLongDouble:
      arg->long_real = va_arg(args_, long double);
      break;
    case FormatArgKind::kText:
      arg->text = va_arg(args_, const Unit*);
      break;
    case FormatArgKind::kPointer:
      arg->pointer = va_arg(args_, const void*);
      break;
  }
  return true;
}

bool ArrayArgSource::Next(FormatArgKind kind, FormatArg* arg) {
  if (next_ >= args_.size() || args_[next_].kind != kind) return false;
  *arg = args_[next_++];
  return true;
}

FormatStatus FormatUnits(const Unit* format, std::size_t length,
                         FormatArgSource& args, std::size_t max_units,
                         Units* out) {
  std::size_t end = 0;
  while (end < length && format[end] != 0) ++end;
  Parser parser(format, end);
  if (!parser.Parse()) return FormatStatus::kInvalid;

  std::vector<FormatArg> values(parser.kinds().size());
  for (std::size_t slot = 0; slot < values.size(); ++slot) {
    const auto kind = static_cast<FormatArgKind>(parser.kinds()[slot]);
    if (!args.Next(kind, &values[slot])) return FormatStatus::kInvalid;
  }

  Renderer renderer(format, values, max_units, out);
  const FormatStatus bound = renderer.CheckLowerBound(parser.pieces());
  if (bound != FormatStatus::kOk) return bound;
  for (const Piece& piece : parser.pieces()) {
    const FormatStatus status = renderer.Render(piece);
    if (status != FormatStatus::kOk) return status;
  }
  return FormatStatus::kOk;
}

}  // namespace utils
}  // namespace tessel
