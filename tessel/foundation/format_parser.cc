#include "tessel/foundation/format_parser.h"

#include <climits>
#include <utility>
#include <vector>

namespace tessel {
namespace utils {
namespace format_internal {
namespace {

using Unit = tessel_ustring::Unit;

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

  // Moves the pieces and the slot kinds of a format that Parse accepted.
  void Take(ParsedFormat* parsed) {
    parsed->pieces = std::move(pieces_);
    parsed->kinds.clear();
    parsed->kinds.reserve(kinds_.size());
    for (const int kind : kinds_) {
      parsed->kinds.push_back(static_cast<FormatArgKind>(kind));
    }
  }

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

}  // namespace

bool ParseFormat(const Unit* format, std::size_t length, ParsedFormat* parsed) {
  Parser parser(format, length);
  if (!parser.Parse()) return false;
  parser.Take(parsed);
  return true;
}

}  // namespace format_internal
}  // namespace utils
}  // namespace tessel
