// Properties of ToPositionalFormat and of the printf engine under any format
// text, with an argument list decoded from the input and given through the
// engine's checked argument array.
//
// - The engine never reads past the format or an argument: the format lives
//   in a heap block of exactly its length with no NUL after it, and each text
//   argument in a block of exactly its units and its NUL, so AddressSanitizer
//   stops any read beyond them.
// - It only appends to its output, and never more than the limit it is given.
// - The format ends at its first NUL unit, as documented.
// - ToPositionalFormat agrees with the state table of its rewrite, written
//   again here in the plainest form, and leaves text without "%" unchanged.
// - Where the C library can render the same format with the same single
//   argument (ASCII, one number argument, no text, character or pointer
//   conversion, no NaN), the engine writes what the narrow snprintf writes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tessel/foundation/format.h"
#include "tessel/foundation/ustring.h"

namespace {

using tessel::utils::ArrayArgSource;
using tessel::utils::FormatArg;
using tessel::utils::FormatArgKind;
using tessel::utils::FormatStatus;
using tessel::utils::FormatUnits;
using tessel::utils::tessel_ustring;
using Unit = tessel_ustring::Unit;
using Units = tessel_ustring::Units;

// Output limit: large enough for every conversion, small enough that a run
// stays fast.
constexpr std::size_t kMaxUnits = 4096;
constexpr std::size_t kMaxArguments = 8;
constexpr int kKindCount = static_cast<int>(FormatArgKind::kPointer) + 1;

// Units held in a heap block of exactly their size (plus a NUL when asked).
struct ExactUnits {
  ExactUnits(const Units& units, bool nul)
      : size(units.size()), data(new Unit[units.size() + (nul ? 1 : 0)]) {
    for (std::size_t i = 0; i < size; ++i) data[i] = units[i];
    if (nul) data[size] = 0;
  }
  std::size_t size;
  std::unique_ptr<Unit[]> data;
};

double InterestingDouble(FuzzedDataProvider& in) {
  static const double kValues[] = {0.0,
                                   -0.0,
                                   0.5,
                                   -1.25,
                                   1e20,
                                   1e308,
                                   -1e-308,
                                   4.9e-324,
                                   HUGE_VAL,
                                   -HUGE_VAL,
                                   std::nan(""),
                                   -std::nan(""),
                                   123456789.987654321};
  if (in.ConsumeBool()) return in.PickValueInArray(kValues);
  return in.ConsumeFloatingPoint<double>();
}

// Reads an argument list from the input; text arguments point into `texts`.
std::vector<FormatArg> ConsumeArguments(
    FuzzedDataProvider& in, std::vector<std::unique_ptr<ExactUnits>>* texts) {
  std::vector<FormatArg> args;
  const std::size_t count =
      in.ConsumeIntegralInRange<std::size_t>(0, kMaxArguments);
  for (std::size_t i = 0; i < count; ++i) {
    FormatArg arg;
    arg.kind = static_cast<FormatArgKind>(
        in.ConsumeIntegralInRange<int>(0, kKindCount - 1));
    switch (arg.kind) {
      case FormatArgKind::kInt:
        arg.integer = in.ConsumeIntegral<int>();
        break;
      case FormatArgKind::kLong:
        arg.integer = in.ConsumeIntegral<long>();
        break;
      case FormatArgKind::kLongLong:
      case FormatArgKind::kSignedSize:
      case FormatArgKind::kIntMax:
      case FormatArgKind::kPtrDiff:
        arg.integer = in.ConsumeIntegral<long long>();
        break;
      case FormatArgKind::kUnsigned:
        arg.unsigned_integer = in.ConsumeIntegral<unsigned>();
        break;
      case FormatArgKind::kUnsignedLong:
        arg.unsigned_integer = in.ConsumeIntegral<unsigned long>();
        break;
      case FormatArgKind::kUnsignedLongLong:
      case FormatArgKind::kSize:
      case FormatArgKind::kUnsignedIntMax:
      case FormatArgKind::kUnsignedPtrDiff:
        arg.unsigned_integer = in.ConsumeIntegral<unsigned long long>();
        break;
      case FormatArgKind::kDouble:
        arg.real = InterestingDouble(in);
        break;
      case FormatArgKind::kLongDouble:
        arg.long_real = InterestingDouble(in);
        break;
      case FormatArgKind::kText:
        if (in.ConsumeBool()) {
          const std::string bytes = in.ConsumeRandomLengthString(16);
          texts->push_back(std::make_unique<ExactUnits>(
              Units(bytes.begin(), bytes.end()), true));
          arg.text = texts->back()->data.get();
        }  // else a null pointer, written as "(null)"
        break;
      case FormatArgKind::kPointer:
        arg.pointer = reinterpret_cast<const void*>(
            static_cast<std::uintptr_t>(in.ConsumeIntegral<std::uint32_t>()));
        break;
    }
    args.push_back(arg);
  }
  return args;
}

// The rewrite of ToPositionalFormat as its state table gives it.
Units ReferencePositional(const Units& in) {
  enum { kCopy, kAfterPercent, kAfterIndex, kInType } state = kCopy;
  Units out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const Unit u = in[i];
    if (state == kCopy) {
      out += u;
      if (u == '%') state = kAfterPercent;
    } else if (state == kAfterPercent) {
      out += u;
      state = (u >= '1' && u <= '9') ? kAfterIndex : kCopy;
    } else if (state == kAfterIndex) {
      state = kCopy;
      if (u == '!') {
        out += '$';
        state = kInType;
      } else if (u == ' ') {
        out += u"$s ";
      } else if (u == '.' && i + 1 < in.size() && in[i + 1] >= '0' &&
                 in[i + 1] <= '9') {
        out += '.';
      } else if (u == '.') {
        out += u"$s.";
      } else {
        out += u;
      }
    } else if (u == '!') {
      state = kCopy;
    } else {
      out += u;
    }
  }
  if (state == kAfterIndex) out += u"$s";
  return out;
}

// Runs the engine on `format` with a fresh copy of the arguments. The output
// is checked to be appended after a marker that stays intact, within the
// limit.
FormatStatus Run(const Units& format, const std::vector<FormatArg>& args,
                 Units* out) {
  static const Units kMarker = u"<marker>";
  const ExactUnits exact(format, false);
  ArrayArgSource source(args);
  Units buffer = kMarker;
  const FormatStatus status =
      FormatUnits(exact.data.get(), exact.size, source, kMaxUnits, &buffer);
  FUZZ_CHECK(status == FormatStatus::kOk || status == FormatStatus::kInvalid ||
             status == FormatStatus::kTooLong);
  FUZZ_CHECK(buffer.compare(0, kMarker.size(), kMarker) == 0);
  FUZZ_CHECK(buffer.size() - kMarker.size() <= kMaxUnits);
  out->assign(buffer, kMarker.size(), Units::npos);
  return status;
}

bool IsAscii(const Units& units) {
  for (const Unit u : units) {
    if (u == 0 || u > 0x7F) return false;
  }
  return true;
}

// The narrow snprintf's rendering of `format` with the one argument `arg`,
// or false when the C library cannot be asked the same question.
bool NarrowReference(const Units& format, const FormatArg& arg,
                     std::string* out) {
  if (!IsAscii(format)) return false;
  const std::string narrow(format.begin(), format.end());
  // The engine renders text, characters and pointers itself, and NaN with
  // its sign; %n has no place here.
  if (narrow.find_first_of("cspn") != std::string::npos) return false;
  std::vector<char> buffer(kMaxUnits + 1);
  int n = -1;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#pragma clang diagnostic ignored "-Wformat-security"
  const char* f = narrow.c_str();
  char* b = buffer.data();
  const std::size_t size = buffer.size();
  switch (arg.kind) {
    case FormatArgKind::kInt:
      n = std::snprintf(b, size, f, static_cast<int>(arg.integer));
      break;
    case FormatArgKind::kLong:
      n = std::snprintf(b, size, f, static_cast<long>(arg.integer));
      break;
    case FormatArgKind::kLongLong:
    case FormatArgKind::kSignedSize:
    case FormatArgKind::kIntMax:
    case FormatArgKind::kPtrDiff:
      n = std::snprintf(b, size, f, arg.integer);
      break;
    case FormatArgKind::kUnsigned:
      n = std::snprintf(b, size, f,
                        static_cast<unsigned>(arg.unsigned_integer));
      break;
    case FormatArgKind::kUnsignedLong:
      n = std::snprintf(b, size, f,
                        static_cast<unsigned long>(arg.unsigned_integer));
      break;
    case FormatArgKind::kUnsignedLongLong:
    case FormatArgKind::kSize:
    case FormatArgKind::kUnsignedIntMax:
    case FormatArgKind::kUnsignedPtrDiff:
      n = std::snprintf(b, size, f, arg.unsigned_integer);
      break;
    case FormatArgKind::kDouble:
      if (std::isnan(arg.real)) return false;
      n = std::snprintf(b, size, f, arg.real);
      break;
    case FormatArgKind::kLongDouble:
      if (std::isnan(arg.long_real)) return false;
      n = std::snprintf(b, size, f, arg.long_real);
      break;
    case FormatArgKind::kText:
    case FormatArgKind::kPointer:
      return false;
  }
#pragma clang diagnostic pop
  if (n < 0 || static_cast<std::size_t>(n) >= size) return false;
  out->assign(b, static_cast<std::size_t>(n));
  return true;
}

void CheckFormat(const Units& format, const std::vector<FormatArg>& args) {
  Units first;
  const FormatStatus status = Run(format, args, &first);
  Units again;
  FUZZ_CHECK(Run(format, args, &again) == status);
  if (status == FormatStatus::kOk) FUZZ_CHECK(again == first);

  // Units after a NUL are not part of the format.
  const std::size_t nul = format.find(Unit(0));
  if (nul != Units::npos) {
    Units cut;
    FUZZ_CHECK(Run(format.substr(0, nul), args, &cut) == status);
    if (status == FormatStatus::kOk) FUZZ_CHECK(cut == first);
  }

  if (format.find('%') == Units::npos && nul == Units::npos) {
    FUZZ_CHECK(status == FormatStatus::kOk);
    FUZZ_CHECK(first == format);
  }

  std::string expected;
  if (status == FormatStatus::kOk && args.size() == 1 &&
      NarrowReference(format, args[0], &expected)) {
    FUZZ_CHECK(Units(expected.begin(), expected.end()) == first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::unique_ptr<ExactUnits>> texts;
  const std::vector<FormatArg> args = ConsumeArguments(in, &texts);
  // The rest is the format: one unit per byte, or per pair of bytes when the
  // first remaining byte is odd, to reach units above 0xFF.
  const std::string rest = in.ConsumeRemainingBytesAsString();
  Units format;
  if (!rest.empty() && (rest[0] & 1)) {
    for (std::size_t i = 1; i + 1 < rest.size(); i += 2) {
      format += static_cast<Unit>(static_cast<unsigned char>(rest[i]) |
                                  static_cast<unsigned char>(rest[i + 1]) << 8);
    }
  } else if (!rest.empty()) {
    for (std::size_t i = 1; i < rest.size(); ++i) {
      format += static_cast<Unit>(static_cast<unsigned char>(rest[i]));
    }
  }

  const tessel_ustring positional =
      tessel_ustring::ToPositionalFormat(tessel_ustring(format));
  FUZZ_CHECK(positional.GetUnits() == ReferencePositional(format));
  if (format.find('%') == Units::npos) {
    FUZZ_CHECK(positional.GetUnits() == format);
  }

  CheckFormat(format, args);
  CheckFormat(positional.GetUnits(), args);
  return 0;
}
