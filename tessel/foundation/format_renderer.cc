#include "tessel/foundation/format_renderer.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <type_traits>

namespace tessel {
namespace utils {
namespace format_internal {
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

// Appends the units of the C library's multibyte text (in the encoding of
// the locale in force, as its printf writes a locale's decimal point or
// grouping character outside ASCII); false, with `out` as it was, when the
// bytes do not decode there.
bool AppendMultibyte(const char* text, std::size_t size, Units* out) {
  const std::size_t at = out->size();
  std::mbstate_t state{};
  for (std::size_t pos = 0; pos < size;) {
    wchar_t wide = 0;
    std::size_t n = std::mbrtowc(&wide, text + pos, size - pos, &state);
    if (n == static_cast<std::size_t>(-1) ||
        n == static_cast<std::size_t>(-2)) {
      out->resize(at);
      return false;
    }
    if (n == 0) n = 1;  // a NUL byte
    const auto code = static_cast<std::uint32_t>(wide);
    if (sizeof(wchar_t) > 2 && code >= 0x10000) {
      out->push_back(static_cast<Unit>(0xD800 + ((code - 0x10000) >> 10)));
      out->push_back(static_cast<Unit>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<Unit>(code));
    }
    pos += n;
  }
  return true;
}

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
    // because not every C library agrees (mingw's printf writes "% u" of 42
    // as " 42").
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
    // Decoded text never takes more units than it has bytes.
    if (!Fits(size)) return FormatStatus::kTooLong;
    const std::size_t at = out_->size();
    bool ascii = true;
    for (std::size_t k = 0; k < size && ascii; ++k) {
      ascii = static_cast<unsigned char>(text[k]) < 0x80;
    }
    // A decimal point or grouping character of the locale outside ASCII is
    // decoded, as the wide printf would write it; bytes that do not decode
    // are taken one unit each.
    if (ascii || !AppendMultibyte(text, size, out_)) {
      out_->resize(at + size);
      for (std::size_t k = 0; k < size; ++k) {
        (*out_)[at + k] =
            static_cast<Unit>(static_cast<unsigned char>(text[k]));
      }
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

FormatStatus RenderPieces(const Unit* format, const std::vector<Piece>& pieces,
                          const std::vector<FormatArg>& args,
                          std::size_t max_units, Units* out) {
  Renderer renderer(format, args, max_units, out);
  const FormatStatus bound = renderer.CheckLowerBound(pieces);
  if (bound != FormatStatus::kOk) return bound;
  for (const Piece& piece : pieces) {
    const FormatStatus status = renderer.Render(piece);
    if (status != FormatStatus::kOk) return status;
  }
  return FormatStatus::kOk;
}

}  // namespace format_internal
}  // namespace utils
}  // namespace tessel
