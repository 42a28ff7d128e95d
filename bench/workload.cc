/*
 * Generates preference content in three sizes, renders it as the two JSON texts of the store, and
 * derives lists of names to read. MakeWorkload fills the level maps first, then counts them, has
 * RenderFiles turn them into text, and last draws the probe lists, so the texts and the probes
 * describe the same content. Its draws come from one Random seeded by the size and passed down by
 * reference, which makes the order of draws part of the result: one more draw early on changes the
 * values after it. TypicalTexts works later on a finished workload with a generator of its own.
 */
#include "bench/workload.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

namespace tessel {
namespace bench {
namespace {

// SplitMix64: the same sequence on every platform and standard library, which
// the standard distributions do not promise.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    // The increment is odd, so the state runs through all 2^64 values before it repeats; the lines
    // below only scramble a copy of it.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound).
  std::uint32_t Below(std::uint32_t bound) {
    // Scales the upper 32 bits instead of taking a remainder: an upper half of 0x80000000 with
    // bound 100 gives 50. The product of two 32-bit numbers fits in 64 bits, and a bound of 0
    // gives 0.
    return static_cast<std::uint32_t>((Next() >> 32) * bound >> 32);
  }
  // Uniform in [low, high].
  std::int32_t Between(std::int32_t low, std::int32_t high) {
    // Widened before the subtraction because the range 0 to 2147483647 has 2147483648 values, one
    // more than an int32 holds. `low` must not be above `high`.
    const std::uint64_t span =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low + 1);
    // For -5000 to -1 the span is 5000; a draw halfway gives the offset 2500 and the result -2500.
    return static_cast<std::int32_t>(
        low + static_cast<std::int64_t>((Next() >> 32) * span >> 32));
  }
  // Below(100) ends at 99, so 0 is never true and 100 is always true; one number is drawn in
  // either case.
  bool Percent(std::uint32_t percent) { return Below(100) < percent; }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<std::uint32_t>(N))];
  }

 private:
  std::uint64_t state_;
};

struct TableRow {
  // Index into Workload::levels, so it must stay within 0 to 2.
  int level;
  const char* category;
  const char* key;
  // Decides both the value that is generated and the probe list the pair goes into, so it must be
  // the type a host reads the pair with.
  StoredValue::Kind kind;
};

// Pairs of the compiled-in share-level table, each with the level the table
// gives it, so that reads of them are routed to where they are stored.
const TableRow kTableRows[] = {
    {1, "Preferences", "AutoSave", StoredValue::kBool},
    {1, "Preferences", "AutoSaveFreq", StoredValue::kInt},
    {1, "Preferences", "SaveBackup", StoredValue::kBool},
    {1, "Preferences", "ClickStyle", StoredValue::kInt},
    {1, "Preferences", "ColorX_RGB", StoredValue::kInt},
    {1, "Preferences", "HLRToleranceMultiplier", StoredValue::kDouble},
    {1, "Preferences", "JpgExportQuality", StoredValue::kInt},
    {1, "Preferences", "CheckForUpdates", StoredValue::kBool},
    {1, "Preferences", "ShowInferenceTips", StoredValue::kBool},
    {1, "ThreeDText", "FaceName", StoredValue::kString},
    {1, "ThreeDText", "Height", StoredValue::kDouble},
    {1, "ThreeDText", "Bold", StoredValue::kBool},
    {1, "3DS Exporter", "ExportUnits", StoredValue::kInt},
    {1, "3DS Exporter", "ExportEdges", StoredValue::kBool},
    {1, "Match Photo", "GridXSpacing", StoredValue::kDouble},
    {1, "LayerListCtrl", "SortCol", StoredValue::kInt},
    {1, "LayerListCtrl", "SortAsc", StoredValue::kBool},
    {1, "Tools", "FovDisplayMode", StoredValue::kInt},
    {1, "PageOptions", "TransitionTime", StoredValue::kDouble},
    {2, "PrintOptions", "PixelsPerInch", StoredValue::kDouble},
    {2, "PrintOptions", "PrintWidth", StoredValue::kDouble},
    {2, "PrintOptions", "FitToPage", StoredValue::kBool},
    {2, "PrintOptions", "NumberOfPages", StoredValue::kInt},
    {2, "PrintOptions", "modelUnits", StoredValue::kInt},
    {2, "EPSOptions", "imageWidth", StoredValue::kInt},
    {2, "EPSOptions", "imageHeight", StoredValue::kInt},
    {2, "EPSOptions", "lineWeight", StoredValue::kDouble},
    {2, "AutoSave", "AutoSaveFile", StoredValue::kString},
    {2, "Tablet", "eraserTip.Tool", StoredValue::kString},
    {2, "Tablet", "quickPinch.Command", StoredValue::kString},
    {2, "Toolbars", "Brixel.Visible", StoredValue::kBool},
    {2, "PDFOptions", "mapFonts", StoredValue::kBool},
    {0, "Preferences", "BrowserHome", StoredValue::kString},
    {0, "Preferences", "WheelStyle", StoredValue::kInt},
    {0, "Preferences", "MaxContextSize", StoredValue::kInt},
    {0, "Workspace\\Trays\\Dialogs\\Components", "Expand", StoredValue::kBool},
    {0, "Workspace\\Trays\\Dialogs\\Components", "height", StoredValue::kInt},
    {0, "Workspace\\Trays\\Dialogs\\Components", "Splitter", StoredValue::kInt},
    {0, "Workspace\\Trays\\Dialogs\\Entity Info", "Expand", StoredValue::kBool},
    {0, "Workspace\\Trays\\Dialogs\\Entity Info", "height", StoredValue::kInt},
    {0, "CameraDlg", "x", StoredValue::kInt},
    {0, "CameraDlg", "y", StoredValue::kInt},
    {0, "CameraDlg", "cx", StoredValue::kInt},
    {0, "CameraDlg", "cy", StoredValue::kInt},
    {0, "CameraDlg", "show", StoredValue::kBool},
    {0, "File Locations", "Models", StoredValue::kString},
    {0, "File Locations", "Textures", StoredValue::kString},
    {0, "WebCommonDialog ExtensionStore", "Left", StoredValue::kInt},
    {0, "WebCommonDialog ExtensionStore", "Width", StoredValue::kInt},
    {0, "Application", "CID", StoredValue::kString},
};

// Prefixes of generated category names; most share long leading runs.
const char* const kCategoryPrefixes[] = {
    "Workspace\\Trays\\Dialogs\\Panel ",
    "Workspace\\Trays\\Dialogs\\Inspector ",
    "Workspace\\Toolbars\\User\\Set ",
    "Workspace\\Toolbars\\User\\Custom Bar ",
    "Extensions\\Corvane Labs\\Tool ",
    "Extensions\\Quillet Works\\Importer ",
    "WebCommonDialog Page ",
    "Exporter Options ",
    "ModelInfoDlg Section ",
};

// Kept apart from the prefixes above because categories with these names hold "count" and "value0"
// onwards instead of mixed keys.
const char* const kVectorPrefixes[] = {
    "Recent Files\\Models ",
    "Recent Files\\Components ",
    "Workspace\\History\\Search ",
};

// None of these may be "count": MakeWorkload recognises a string vector by that key. "height" and
// "Height" are a single key to the case-insensitive maps, so the second one drawn in a category
// gets a number. The kind of a value is drawn independently of its name.
const char* const kKeyNames[] = {
    "x",
    "y",
    "cx",
    "cy",
    "Expand",
    "height",
    "Splitter",
    "TopHeight",
    "BottomHeight",
    "Minimized",
    "show",
    "sticky",
    "curPage",
    "lastSelectedItem",
    "Brixel.Visible",
    "Lumora.Visible",
    "tool.Command",
    "threeFingerTap.Command",
    "Export.Units",
    "Export.Edges",
    "ColorX_RGB",
    "LineScale",
    "Path",
    "DefaultTemplate",
    "Grid.Spacing.X",
    "Grid.Spacing.Y",
    "SortCol",
    "SortAsc",
    "Left",
    "Top",
    "Width",
    "Height",
};

const char* const kUsers[] = {"Anna", "Jonas", "Marie-Claire", "Kenji",
                              "Oluwaseun"};
// ASCII only; a non-ASCII entry here would raise the share of non-ASCII strings above the fifth
// that MakeString aims for.
const char* const kWords[] = {
    "Millimeters", "Default Template", "Architectural", "Shaded with Textures",
    "Hidden Line", "Metric (mm)",      "Sans Serif",    "Perspective"};
// Non-ASCII texts: accented Latin, German, Japanese, Chinese, an emoji.
const char* const kNonAscii[] = {
    "Caf\xC3\xA9 R\xC3\xA9sum\xC3\xA9",
    "Gr\xC3\xB6\xC3\x9F"
    "e \xC3\x9C"
    "bersicht",
    "\xE8\xA8\xAD\xE5\xAE\x9A \xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB",
    "\xE6\xA8\xA1\xE5\x9E\x8B\xE6\x96\x87\xE4\xBB\xB6",
    "Ready \xF0\x9F\x99\x82 go",
    "Ma\xC3\xB1"
    "ana \xE2\x80\x93 Pl\xC3\xA1"
    "n",
};

// `width` is a minimum, padded with zeros: 5 with width 4 gives "0005", while 12 with width 1
// gives "12". The buffer has room for the ten digits of the largest number.
std::string Numbered(const char* prefix, std::uint32_t number, int width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*u", width, number);
  return std::string(prefix) + digits;
}

// The thresholds are cumulative: 40% file paths, 15% web addresses, 25% short phrases and the
// remaining 20% non-ASCII texts.
std::string MakeString(Random& random) {
  const std::uint32_t pick = random.Below(100);
  char buffer[256];
  if (pick < 40) {
    // The backslashes of these paths are escaped in JSON, so the files also exercise the escaping
    // and unescaping of strings.
    std::snprintf(
        buffer, sizeof buffer,
        "C:\\Users\\%s\\Documents\\Models\\Project %u\\model_%03u.bxm",
        random.Pick(kUsers), random.Below(40), random.Below(1000));
    return buffer;
  }
  if (pick < 55) {
    std::snprintf(buffer, sizeof buffer,
                  "https://depotra.example.com/models/%u?lang=en&view=%u",
                  random.Below(1000000), random.Below(8));
    return buffer;
  }
  if (pick < 80) {
    std::snprintf(buffer, sizeof buffer, "%s %u", random.Pick(kWords),
                  random.Below(100));
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%s %u", random.Pick(kNonAscii),
                random.Below(100));
  return buffer;
}

// Significant digits in RapidJSON's text of `value`.
int WrittenDigits(double value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // A lone number is a complete JSON document to the writer, so no enclosing array is needed to
  // get its text.
  writer.Double(value);
  int digits = 0;
  bool leading = true;
  // Stops at the exponent, whose digits add no precision: "1.234e-7" counts as 4.
  for (const char* c = buffer.GetString(); *c != '\0' && *c != 'e'; ++c) {
    if (*c < '0' || *c > '9') continue;
    // Zeros ahead of the first significant digit only place the decimal point: "0.0012" counts as
    // 2. Later zeros do count, so "50.0" is 3, and zero itself comes out as 0 digits.
    if (leading && *c == '0') continue;
    leading = false;
    ++digits;
  }
  return digits;
}

// A rejected value starts over with a new range as well as a new number, so the count of draws
// used depends on the values that came up.
double MakeDouble(Random& random) {
  for (;;) {
    const std::uint32_t pick = random.Below(100);
    double value;
    // Divided, not multiplied: the nearest double to each decimal value.
    if (pick < 40) {
      // Eighths from 0 to 50, which binary represents exactly: 99 gives 12.375.
      value = random.Between(0, 400) / 8.0;
    } else if (pick < 80) {
      // From 0 to 99.999999, at most eight significant digits.
      value = random.Between(0, 99999999) / 1e6;
    } else {
      // Small values from 0.0000001 to 0.0009999, so that exponents or long runs of leading zeros
      // occur in the text.
      value = random.Between(1, 9999) / 1e7;
    }
    // RapidJSON's writer gives 17 digits for some values whose shortest text
    // is shorter, and its parser with the default flags reads such texts a
    // unit in the last place off; either store would then not write back
    // the bytes it read. Those values are drawn again.
    if (WrittenDigits(value) <= 15) return value;
  }
}

// Sets the member that belongs to `kind` and leaves the others at their defaults; readers must
// look at `kind` first.
StoredValue MakeValue(StoredValue::Kind kind, Random& random) {
  StoredValue value;
  value.kind = kind;
  switch (kind) {
    case StoredValue::kInt: {
      // Half are tiny, 30% reach up to 4000, 15% span the whole non-negative range and 5% are
      // negative, so the texts vary in length and sign.
      const std::uint32_t pick = random.Below(100);
      if (pick < 50) {
        value.int_value = random.Between(0, 20);
      } else if (pick < 80) {
        value.int_value = random.Between(0, 4000);
      } else if (pick < 95) {
        value.int_value = random.Between(0, 2147483647);
      } else {
        value.int_value = random.Between(-5000, -1);
      }
      break;
    }
    case StoredValue::kBool:
      value.bool_value = random.Percent(50);
      break;
    case StoredValue::kDouble:
      value.double_value = MakeDouble(random);
      break;
    case StoredValue::kString:
      value.string_value = MakeString(random);
      break;
  }
  return value;
}

StoredValue::Kind PickScalarKind(Random& random) {
  // 40 : 20 : 15 : 20 of the 95% that are not string-vector entries.
  const std::uint32_t pick = random.Below(95);
  // Upper bounds of running sums: 59 is still a bool, 60 is already a double, and 75 to 94 are
  // strings.
  if (pick < 40) return StoredValue::kInt;
  if (pick < 60) return StoredValue::kBool;
  if (pick < 75) return StoredValue::kDouble;
  return StoredValue::kString;
}

// Changes the letter case of ASCII letters only, so that the name stays
// equal under the store's case-insensitive comparison on every platform.
std::string Recase(const std::string& name, std::uint32_t mode) {
  std::string result = name;
  for (std::size_t i = 0; i < result.size(); ++i) {
    char& c = result[i];
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    // Digits, separators and the bytes of multi-byte UTF-8 characters, which are all 0x80 or
    // above, pass through unchanged.
    if (!lower && !upper) continue;
    switch (mode) {
      case 0:  // all upper
        if (lower) c = static_cast<char>(c - 'a' + 'A');
        break;
      case 1:  // all lower
        if (upper) c = static_cast<char>(c - 'A' + 'a');
        break;
      default:  // every letter flipped
        // "Path0" becomes "pATH0", so a name of mixed case stays mixed.
        c = static_cast<char>(lower ? c - 'a' + 'A' : c - 'A' + 'a');
        break;
    }
  }
  return result;
}

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Passes the length explicitly, so the text does not have to be scanned for its end.
void WriteString(Writer& writer, const std::string& text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Members come out in the order of the maps, which is that of NoCaseLess, not the order of
// insertion. The file can match the store's own output only while both use this order. An empty
// level still gets its label and an empty object.
void WriteLevel(Writer& writer, const char* label,
                const CategoryValues& level) {
  writer.Key(label);
  writer.StartObject();
  for (const auto& [category, keys] : level) {
    WriteString(writer, category.ToUtf8());
    writer.StartObject();
    for (const auto& [key, value] : keys) {
      WriteString(writer, key.ToUtf8());
      switch (value.kind) {
        case StoredValue::kInt:
          writer.Int(value.int_value);
          break;
        case StoredValue::kBool:
          writer.Bool(value.bool_value);
          break;
        case StoredValue::kDouble:
          // RapidJSON writes a whole double with a fraction, 50 as "50.0", so the value is still a
          // double and not an int when the file is read back.
          writer.Double(value.double_value);
          break;
        case StoredValue::kString:
          WriteString(writer, value.string_value);
          break;
      }
    }
    writer.EndObject();
  }
  writer.EndObject();
}

// Indexed by share level: the first label belongs to the private file, the other six to the shared
// one.
const char* const kLevelLabels[] = {
    "This Computer Only", "Shared for All Computers",
    "Windows Only",       "Mac Only",
    "Web Only",           "iOS Only",
    "Android Only",
};

// A fixed save time, so that the files are the same on every run.
const std::uint64_t kTimestamp = 1718000000000ull;

// Needs the finished level maps, since later changes to them would not reach the texts. It draws
// no random numbers.
void RenderFiles(Workload& workload) {
  {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    // Indentation is part of the store's layout, and the texts are compared with its output byte
    // for byte.
    writer.SetIndent(' ', 4);
    writer.StartObject();
    WriteLevel(writer, kLevelLabels[0], workload.levels[0]);
    writer.EndObject();
    workload.private_text.assign(buffer.GetString(), buffer.GetSize());
  }
  {
    // Levels 3 to 6 hold nothing in a workload, but their labels still have to appear in the
    // shared file.
    static const CategoryValues kEmpty;
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    for (int level = 1; level < 7; ++level) {
      WriteLevel(writer, kLevelLabels[level],
                 level < 3 ? workload.levels[level] : kEmpty);
    }
    // Comes after all the levels, because the position of a member counts in a comparison of
    // bytes.
    writer.Key("timestamp");
    writer.Uint64(kTimestamp);
    writer.EndObject();
    workload.shared_text.assign(buffer.GetString(), buffer.GetSize());
  }
}

// Fisher-Yates from the back, written out because the order that std::shuffle produces is left to
// each standard library. Lists of zero or one item are left alone and use no draw.
template <typename T>
void Shuffle(std::vector<T>& items, Random& random) {
  for (std::size_t i = items.size(); i > 1; --i) {
    std::swap(items[i - 1], items[random.Below(static_cast<std::uint32_t>(i))]);
  }
}

}  // namespace

// The names also serve as test name suffixes, where GoogleTest accepts only letters, digits and
// underscores.
const char* SizeName(WorkloadSize size) {
  switch (size) {
    case WorkloadSize::kSmall:
      return "small";
    case WorkloadSize::kTypical:
      return "typical";
    case WorkloadSize::kLarge:
      return "large";
  }
  return "?";
}

Workload MakeWorkload(WorkloadSize size) {
  Workload workload;
  workload.size = size;
  std::uint32_t category_count = 15;
  // The small size takes the first 20 rows, 19 of level 1 and one of level 2, so the order of the
  // table decides what it contains.
  std::size_t table_rows = 20;
  if (size == WorkloadSize::kTypical) {
    category_count = 150;
    table_rows = std::size(kTableRows);
  } else if (size == WorkloadSize::kLarge) {
    category_count = 5000;
    table_rows = std::size(kTableRows);
  }
  // Each size gets its own sequence, so the small content is not simply the beginning of the large
  // one.
  Random random(0x7E55E1 + static_cast<std::uint64_t>(size));

  // Names that reads reach through the routing, with their kind.
  std::vector<std::pair<std::string, std::string>> routable[4];
  for (std::size_t i = 0; i < table_rows; ++i) {
    const TableRow& row = kTableRows[i];
    // The same category may exist in several levels: "Preferences" has rows for level 1 and for
    // level 0, which end up in different maps and files.
    workload.levels[row.level][row.category][row.key] =
        MakeValue(row.kind, random);
    routable[row.kind].emplace_back(row.category, row.key);
  }

  // Generated private categories with mixed keys; the missing and fresh probes are built from
  // these.
  std::vector<std::string> level0_categories;
  for (std::uint32_t index = 0; index < category_count; ++index) {
    const std::uint32_t level_pick = random.Below(100);
    // 0 to 9 go to level 1, 10 to 14 to level 2 and the other 85 to level 0.
    const int level = level_pick < 10 ? 1 : level_pick < 15 ? 2 : 0;
    // One category in sixteen holds a string vector: about 5% of entries.
    const bool is_vector = index % 16 == 5;
    // The index makes each name unique whichever prefix is drawn, as in "Exporter Options 0012".
    std::string category =
        is_vector ? Numbered(random.Pick(kVectorPrefixes), index, 4)
                  : Numbered(random.Pick(kCategoryPrefixes), index, 4);
    KeyValues& keys = workload.levels[level][category];
    if (is_vector) {
      // On average 16 strings plus the count, 17 entries, against about 20 in each of the other
      // fifteen categories: 17 of 317, or 5.4%.
      const std::int32_t count = random.Between(6, 26);
      StoredValue count_value;
      count_value.kind = StoredValue::kInt;
      count_value.int_value = count;
      keys["count"] = count_value;
      for (std::int32_t i = 0; i < count; ++i) {
        // Numbered without padding from "value0" to one below the count, so a count of 12 ends at
        // "value11".
        keys[Numbered("value", static_cast<std::uint32_t>(i), 1)] =
            MakeValue(StoredValue::kString, random);
      }
      continue;
    }
    if (level == 0) level0_categories.push_back(category);
    const std::int32_t key_count = random.Between(8, 32);
    for (std::int32_t i = 0; i < key_count; ++i) {
      const std::uint32_t base =
          random.Below(static_cast<std::uint32_t>(std::size(kKeyNames)));
      std::string key = kKeyNames[base];
      // Repeated bases get a numbered second spelling, as hosts do with
      // "Path0", "Path1", and "Tool.3.Command".
      if (keys.count(key) != 0) key = Numbered(kKeyNames[base], i, 1);
      if (keys.count(key) != 0) continue;
      const StoredValue::Kind kind = PickScalarKind(random);
      keys[key] = MakeValue(kind, random);
      // Generated pairs of levels 1 and 2 are not in the share-level table, so a read would look
      // for them in the private level. They add to the files but must not become probes.
      if (level == 0) routable[kind].emplace_back(category, key);
    }
  }

  for (const CategoryValues& level : workload.levels) {
    for (const auto& [category, keys] : level) {
      workload.preference_count += keys.size();
      const bool is_vector = keys.count("count") != 0;
      for (const auto& [key, value] : keys) {
        ++workload.count_by_kind[value.kind];
        if (is_vector) ++workload.vector_entries;
      }
    }
  }
  // Vector entries count once, as vectors, not as ints and strings.
  for (const CategoryValues& level : workload.levels) {
    for (const auto& [category, keys] : level) {
      if (keys.count("count") == 0) continue;
      // A vector of 6 strings has 7 entries, taken back as 1 int and 6 strings. The kind counts
      // and vector_entries then add up to preference_count.
      workload.count_by_kind[StoredValue::kInt] -= 1;
      workload.count_by_kind[StoredValue::kString] -= keys.size() - 1;
    }
  }

  RenderFiles(workload);

  for (int kind = 0; kind < 4; ++kind) {
    // Without this, neighbouring probes would mostly share a category, as the pairs were collected
    // category by category.
    Shuffle(routable[kind], random);
    for (const auto& [category, key] : routable[kind]) {
      if (random.Percent(50)) {
        // One mode for both names, as from a host that spells the whole pair its own way.
        const std::uint32_t mode = random.Below(3);
        workload.existing[kind].push_back(
            {Recase(category, mode), Recase(key, mode)});
      } else {
        workload.existing[kind].push_back({category, key});
      }
    }
  }
  for (std::uint32_t i = 0; i < 512; ++i) {
    // Even probes miss on the key alone, odd ones already on the category. Without any private
    // category, all of them take the second form.
    if (i % 2 == 0 && !level0_categories.empty()) {
      const std::string& category = level0_categories[random.Below(
          static_cast<std::uint32_t>(level0_categories.size()))];
      workload.missing.push_back(
          {Recase(category, i % 3), Numbered("NoSuchKey.", i, 1)});
    } else {
      workload.missing.push_back(
          {Numbered("Workspace\\Trays\\Dialogs\\Missing ", i, 4),
           kKeyNames[i % std::size(kKeyNames)]});
    }
  }
  for (std::uint32_t i = 0; i < 1024 && !level0_categories.empty(); ++i) {
    const std::string& category =
        level0_categories[i % level0_categories.size()];
    // Categories are reused in turn, but the key carries the running number, so the pairs stay
    // distinct. The list stays empty when there is no private category.
    workload.fresh.push_back({category, Numbered("Fresh.Key.", i, 4)});
  }
  return workload;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  // Binary mode keeps Windows from turning each newline into two bytes, which would change the
  // layout.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered, so a full disk shows up in the state tested below; a
  // failed open is reported there too.
  out.close();
  return static_cast<bool>(out);
}

std::vector<std::string> TypicalTexts(const Workload& workload,
                                      std::size_t count) {
  std::vector<std::string> texts;
  // A separate fixed seed, so the choice of texts depends only on the workload passed in.
  Random random(0x7E47);
  std::vector<std::string> non_ascii;
  std::vector<std::string> ascii;
  for (const CategoryValues& level : workload.levels) {
    for (const auto& [category, keys] : level) {
      // Names and keys go in unchecked, since the tables they are built from are pure ASCII; only
      // string values need sorting.
      ascii.push_back(category.ToUtf8());
      for (const auto& [key, value] : keys) {
        ascii.push_back(key.ToUtf8());
        if (value.kind != StoredValue::kString) continue;
        const std::string& text = value.string_value;
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
          // The cast matters where char is signed: the byte 0xC3 would be -61 there and pass as
          // ASCII.
          return static_cast<unsigned char>(c) < 0x80;
        });
        (plain ? ascii : non_ascii).push_back(text);
      }
    }
  }
  Shuffle(ascii, random);
  Shuffle(non_ascii, random);
  for (std::size_t i = 0; i < count; ++i) {
    const bool want_non_ascii = i % 5 == 4 && !non_ascii.empty();
    const std::vector<std::string>& from = want_non_ascii ? non_ascii : ascii;
    // Positions 4, 9 and 14 take non-ASCII texts 0, 1 and 2; the others use their own position in
    // the ASCII list. Both wrap around when `count` exceeds the list, so a positive `count` needs
    // a workload with at least one category.
    texts.push_back(from[(i / (want_non_ascii ? 5 : 1)) % from.size()]);
  }
  return texts;
}

}  // namespace bench
}  // namespace tessel
