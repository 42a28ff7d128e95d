// JsonCommon: the store that keeps preferences in two JSON files.
//
// In memory the store holds one map of categories per share level (0 to 6)
// and a level map, filled from a compiled-in table, that says in which level
// each known category/key pair lives. Every operation on a single pair asks
// GetLevel for the pair's level and works on that level's map only; whole-
// category operations visit all seven levels. Names are compared without
// regard to letter case, and an entry keeps the letter case it was created
// with. A load keeps each level in the file's own text: writes go into the
// level's map beside it, a change of a whole category takes that category
// into the map, a save writes from both, and only a walk of the level, a
// merging save or RemoveAllPreferencesExcept turns all of it into the map.
// Which form a level is in never shows in what a call does or returns.
//
// The private file holds level 0; the shared file holds levels 1 to 6 and a
// save timestamp. Files are written only by SavePreferences, Synchronize and
// the destructor (when the save flag is set and there are unsaved changes).
//
// Threads: every call may be made from several threads at once. Each call
// holds the store's lock (tessel/api/store_lock.h) while it runs, shared for
// reads and exclusive for changes, loads and saves, so it sees and leaves the
// store whole; a call made from inside another call of the same store on the
// same thread (a subclass's override of GetLevel, say) runs under the lock of
// the outer call. ReadDictionary hands the entries to the dictionary after
// letting go of the lock. Results are copies, except GetLevelValues, whose
// reference is only safe while no other thread changes the store (use
// CopyLevelValues instead). Copying a store reads the source without its
// lock: copy a store only while no other thread changes it. The destructor
// must not run while another thread uses the store.
//
// Several processes may use the same files. A save takes an advisory lock on
// "<file>.lock" beside each file (the shared one first) and, when the file
// changed on disk since this store last read or wrote it, writes what is on
// disk now with this store's own changes on top: per pair, the last save
// wins, and nothing this store did not change is lost. The merged content
// then becomes the store's. SetMergeOnSave(false) gives back the plain
// whole-file overwrite. A file that exists but cannot be read is never
// replaced. No call throws: a failure leaves the store as it was and the
// file status says why.
#ifndef TESSEL_JSON_STORE_JSON_COMMON_H_
#define TESSEL_JSON_STORE_JSON_COMMON_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "tessel/api/export.h"
#include "tessel/api/preferences.h"
#include "tessel/api/store_lock.h"
#include "tessel/foundation/ustring.h"
#include "tessel/values/variant.h"

namespace tessel {
namespace prefs {

// The ordering of every map of the JSON store: CompareNoCase < 0, except
// that letter case outside ASCII folds as the locale in force when the
// process created its first map (CompareNoCaseFixed), so that a locale that
// the host changes later can never give a map a second order.
struct NoCaseLess {
  NoCaseLess() noexcept { tessel_ustring::CaptureFixedCaseMapping(); }
  bool operator()(const tessel_ustring& a, const tessel_ustring& b) const {
    return a.CompareNoCaseFixed(b) < 0;
  }
  // The same order as -1, 0 or +1, for code that needs all three answers.
  static int Compare(const tessel_ustring& a, const tessel_ustring& b) {
    return a.CompareNoCaseFixed(b);
  }
  // Compare(a, b) == 0.
  static bool Equal(const tessel_ustring& a, const tessel_ustring& b) {
    return a.EqualsNoCaseFixed(b);
  }
};

using KeyValueMap = std::map<tessel_ustring, Variant, NoCaseLess>;
using CategoryValueMap = std::map<tessel_ustring, KeyValueMap, NoCaseLess>;
using KeyLevelMap = std::map<tessel_ustring, EShareLevel, NoCaseLess>;
using CategoryLevelMap = std::map<tessel_ustring, KeyLevelMap, NoCaseLess>;

struct PrefsData {
  EShareLevel level;
};

// Internal to the library (see flat_level.h).
class FlatLevel;
class StoredValue;

// How the last LoadPreferences went for one preference file.
enum class FileLoadResult {
  kNotLoaded,   // LoadPreferences has not run
  kLoaded,      // read, parsed and taken
  kMissing,     // no file, or an empty one: nothing to load
  kUnreadable,  // the file exists but could not be opened or read
  kNotUtf8,     // the bytes are not well-formed UTF-8
  kNotJson,     // the text does not parse as JSON (see parse_offset)
  kNotObject,   // the root, or a level member, is not an object
  kTooLarge,    // larger than kMaxPreferenceFileSize: not read, never replaced
};

// The largest preference file that is loaded. Real stores hold at most a few
// MB (100,000 preferences take about 4.4 MB); anything larger is taken for
// damage and left as it is.
inline constexpr std::uint64_t kMaxPreferenceFileSize = std::uint64_t{64} << 20;

// How the last save went for one preference file.
enum class FileSaveResult {
  kNotSaved,  // no save has run
  kSaved,     // the file was replaced with the store's content
  kFailed,    // not written (see reason); the old file, if any, is as it
              // was. Except when the reason says the new file is in place:
              // then only the flush of its folder failed, a crash of the
              // system may bring the old file back, and the store stays
              // dirty so that a later save writes the file again.
};

struct FileStatus {
  FileLoadResult load = FileLoadResult::kNotLoaded;
  // For kNotJson: the byte offset at which the parser stopped, and its
  // message (English).
  std::size_t parse_offset = 0;
  std::string parse_error;
  // True when an unreadable file was kept as "<file name>.bad" before a save
  // replaced it.
  bool kept_as_bad = false;
  FileSaveResult save = FileSaveResult::kNotSaved;
  // Why the last failed load or save failed, in English ("permission
  // denied", "timed out waiting for another process's save"), and the
  // system's error code behind it (errno, or GetLastError on Windows; 0 when
  // the failure is the library's own). Empty and 0 after a success.
  std::string reason;
  std::uint32_t system_code = 0;
};

class TESSEL_PREFS_EXPORT JsonCommon : public IPreferences {
 public:
  JsonCommon();
  // A copy is an independent store: its destructor acts on the files by its
  // own flags.
  JsonCommon(const JsonCommon& other);
  JsonCommon& operator=(const JsonCommon& other);

  bool IsPreferenceSet(const tessel_ustring& category,
                       const tessel_ustring& key) override;
  bool CategoryExists(const tessel_ustring& category) override;
  void DeleteCategory(const tessel_ustring& category) override;
  void DeletePreference(const tessel_ustring& category,
                        const tessel_ustring& key) override;
  void RemoveAllPreferencesExcept(const tessel_ustring& category,
                                  const tessel_ustring& key) override;
  EShareLevel GetLevel(const tessel_ustring& category,
                       const tessel_ustring& key) override;
  bool IsLevelEmpty(EShareLevel level) const override;
  int ReadInt(const tessel_ustring& category, const tessel_ustring& key,
              int default_value) override;
  bool WriteInt(const tessel_ustring& category, const tessel_ustring& key,
                int value) override;
  double ReadDouble(const tessel_ustring& category, const tessel_ustring& key,
                    double default_value) override;
  bool WriteDouble(const tessel_ustring& category, const tessel_ustring& key,
                   double value) override;
  tessel_ustring ReadString(const tessel_ustring& category,
                            const tessel_ustring& key,
                            const tessel_ustring& default_value) override;
  bool WriteString(const tessel_ustring& category, const tessel_ustring& key,
                   const tessel_ustring& value) override;
  bool ReadBool(const tessel_ustring& category, const tessel_ustring& key,
                bool default_value) override;
  bool WriteBool(const tessel_ustring& category, const tessel_ustring& key,
                 bool value) override;
  ByteString ReadBinary(const tessel_ustring& category,
                        const tessel_ustring& key,
                        const ByteString& default_value) override;
  bool WriteBinary(const tessel_ustring& category, const tessel_ustring& key,
                   const ByteString& value) override;
  Variant ReadVariant(const tessel_ustring& category,
                      const tessel_ustring& key) override;
  bool WriteVariant(const tessel_ustring& category, const tessel_ustring& key,
                    const Variant& value) override;
  bool ReadStringVector(const tessel_ustring& category,
                        StringVector& out) override;
  bool WriteStringVector(const tessel_ustring& category,
                         const StringVector& values) override;
  std::uint64_t ReadTimestamp() override;
  void LoadPreferences() override;
  void SavePreferences() override;
  void Synchronize() override;

  // Deletes the files first when the delete flag is set, then saves them when
  // the save flag is set and there are unsaved changes.
  virtual ~JsonCommon();

  // Adds every entry of the category `name` + ".dictionary", from all seven
  // levels in order, to `dictionary` through its SetValue. The entries are
  // copied first and handed over without the store's lock, so SetValue may
  // call the store (and change it) freely. True, unless memory ran out:
  // false, and nothing was handed over when the copy failed, the entries
  // before the failing one when SetValue failed.
  virtual bool ReadDictionary(const tessel_ustring& name,
                              utils::Dictionary& dictionary);
  // Replaces the category `name` + ".dictionary" by the dictionary's entries
  // of kind bool, int32, double or string. False when an entry of another
  // kind was skipped (the others are written all the same).
  virtual bool WriteDictionary(const tessel_ustring& name,
                               const utils::Dictionary& dictionary);

  // The flags that act when the store is destroyed: save the files when there
  // are unsaved changes (initially true), delete them first (initially false).
  void SetSavePrefsFlag(bool save_flag, bool delete_flag);
  bool GetSavePrefsFlag() const;
  // Removes both files. The content in memory stays.
  void DeletePreferences();

  // Sets the two file paths without loading anything.
  void SetFilePaths(const tessel_ustring& private_path,
                    const tessel_ustring& shared_path);
  // The paths set last; an empty path when memory ran out for the copy.
  tessel_ustring GetPrivatePath() const;
  tessel_ustring GetSharedPath() const;
  // Sets the two file paths and loads the files as LoadPreferences does, as
  // one step that no other thread's call comes between: a save on another
  // thread writes either the old files with the old content or the new
  // files with theirs. Does nothing when the paths are these already
  // (compared unit by unit); when memory runs out, the old paths and content
  // stay and the file statuses say why.
  void OpenFiles(const tessel_ustring& private_path,
                 const tessel_ustring& shared_path);

  // True when there are changes not yet saved to the files.
  bool IsDirty() const;

  // A copy of what one storage level holds, in the store's order; an empty
  // map for a level outside 0 to 6, or when memory ran out. Safe while other
  // threads use the store.
  CategoryValueMap CopyLevelValues(EShareLevel level) const;
  // What one storage level holds, read-only, in the store's order; an empty
  // map for a level outside 0 to 6. No copy is made, and no lock is held
  // while the caller walks the map: only for a store that no other thread
  // changes meanwhile (any write, delete, load or save may change the map).
  // A level that is still in its file's text since the load is turned into
  // the map first; when memory runs out for that, the map is empty.
  const CategoryValueMap& GetLevelValues(EShareLevel level) const;

  // How the last load and save of each file went.
  FileStatus GetPrivateFileStatus() const;
  FileStatus GetSharedFileStatus() const;

  // Whether a save merges this store's changes into a file that changed on
  // disk since the store last read or wrote it (true, the default), or
  // overwrites the whole file with the store's content (false).
  void SetMergeOnSave(bool merge);
  bool GetMergeOnSave() const;

 protected:
  // Sets the level of one pair in the level map: true when the pair was new,
  // false when an existing level was replaced.
  bool LoadLevel(const tessel_ustring& category, const tessel_ustring& key,
                 const PrefsData& data);
  // As above; a name that a new entry needs is moved into it and left
  // empty, the others are left as they were.
  bool LoadLevel(tessel_ustring&& category, tessel_ustring&& key,
                 const PrefsData& data);
  // Rebuilds the level map from the share-level table.
  void LoadLevelData();
  void LoadSharedPreferences();
  void LoadPrivatePreferences();
  void SaveSharedPreferences();
  void SavePrivatePreferences();

 private:
  // What this store deleted in one category of one level since it last read
  // or wrote the level's file: the category as a whole, and these keys
  // (after that, if both).
  struct CategoryChanges {
    bool deleted = false;
    std::set<tessel_ustring, NoCaseLess> keys;
  };
  using LevelChanges = std::map<tessel_ustring, CategoryChanges, NoCaseLess>;

  // The version of a file that the store last read or wrote (see
  // platform::FileIdentity); `known` is false when it has not read the
  // file's content (never loaded, or the file could not be read).
  struct FileSeen {
    bool known = false;
    // The version seen held bytes that do not load (kept as ".bad" before a
    // save replaces it).
    bool unloadable = false;
    bool exists = false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
  };

  // The level index that a single-pair operation on `level` works on. A
  // level outside 0 to 6 (from an out-of-range default share level, or a
  // subclass's GetLevel) routes like level 0, so nothing reaches past the
  // seven levels.
  static int RoutedIndex(EShareLevel level);

  // The routing of GetLevel itself, without its lock; `hash` receives the
  // pair's NoCasePairHash.
  EShareLevel RouteUnguarded(const tessel_ustring& category,
                             const tessel_ustring& key,
                             std::uint32_t* hash) const noexcept;
  // The level index of a single-pair operation and the pair's hash: routed
  // by the virtual GetLevel, or directly when GetLevel is this class's own.
  int Route(const tessel_ustring& category, const tessel_ustring& key,
            std::uint32_t* hash);
  int Route(const tessel_ustring& category, const tessel_ustring& key);
  // The value of the pair as routed (none when it is not there); under the
  // caller's guard.
  StoredValue FindRouted(const tessel_ustring& category,
                         const tessel_ustring& key);
  // A level that is still in its file's text (flat_) is turned into its
  // maps, with what was written since the load on top, for what needs the
  // whole level there (a walk, a merging save, RemoveAllPreferencesExcept);
  // under the exclusive lock. May throw std::bad_alloc and leave it as it
  // was.
  void Materialize(int level);
  // Whether a level holds nothing, whichever form it is in.
  bool LevelEmpty(int level) const noexcept;
  // The number of the category in the level's file text, or of its pair's
  // entry; FlatLevel::kNone when the text does not hold it or the store took
  // the category out (hidden_). `hash` is the pair's NoCasePairHash.
  std::uint32_t FlatCategory(int level, const tessel_ustring& category) const;
  std::uint32_t FlatPair(int level, const tessel_ustring& category,
                         const tessel_ustring& key, std::uint32_t hash) const;
  // Takes a category of the level's file text into the level's map (the
  // pairs written since the load stay over the file's), so that a change of
  // the whole category, or a deletion in it, works on the map alone. May
  // throw std::bad_alloc and leave the store as it was.
  void TakeCategoryFromText(int level, const tessel_ustring& category);
  // Whether a level holds the category, or the pair.
  bool LevelHoldsCategory(int level, const tessel_ustring& category) const;
  bool LevelHoldsPair(int level, const tessel_ustring& category,
                      const tessel_ustring& key) const;
  // What read(value) gives for the pair's value (null when there is none):
  // looked at in place under the store's guard for the library's own class
  // (IsOwnClass), copied out through the virtual ReadVariant otherwise.
  template <typename Read>
  auto ReadTyped(const tessel_ustring& category, const tessel_ustring& key,
                 Read read);
  // True when the store is a JsonCommon or the library's own PreferencesJson,
  // whose GetLevel, ReadVariant and WriteVariant are the ones here: calls
  // may then route and read without the virtual round trips.
  bool IsOwnClass() const noexcept;

  // The bodies of the public calls; they may throw std::bad_alloc and leave
  // the store as it was when they do.
  bool WriteVariantUnguarded(const tessel_ustring& category,
                             const tessel_ustring& key, const Variant& value);
  // Whether some level holds changes that its file does not: pairs written
  // or deleted since the file was last read or written, or content of a
  // level that the file did not hold.
  bool HasUnsavedChanges() const noexcept;
  // Records the deletion of `category` in every level; on a throw nothing
  // is recorded.
  void RecordCategoryDeleted(const tessel_ustring& category);
  // Forgets that the entries of `keys` (in `level`) were written.
  void ForgetWritten(int level, const KeyValueMap& keys) noexcept;
  void DeleteCategoryUnguarded(const tessel_ustring& category);
  // Whether some level holds the category (CategoryExists without its lock
  // and its virtual call).
  bool HoldsCategory(const tessel_ustring& category) const;
  // After a write of one part of a string vector or dictionary that gave
  // `written`: throws std::bad_alloc when this class's WriteVariant ran out
  // of memory (write_out_of_memory_); a false for any other reason (a
  // subclass's own decision) is not looked at.
  void RequireWritten(bool written);
  void DeletePreferenceUnguarded(const tessel_ustring& category,
                                 const tessel_ustring& key);
  void RemoveAllExceptUnguarded(const tessel_ustring& category,
                                const tessel_ustring& key);
  bool ReadStringVectorUnguarded(const tessel_ustring& category,
                                 StringVector& out);
  bool WriteStringVectorUnguarded(const tessel_ustring& category,
                                  const StringVector& values);
  bool WriteDictionaryUnguarded(const tessel_ustring& name,
                                const utils::Dictionary& dictionary);

  // What one category holds in every level, with its change records, kept
  // so that a composite write that fails midway can put it all back.
  struct CategorySnapshot;
  // Takes the category out of every level, recording its deletion.
  void TakeCategorySnapshot(const tessel_ustring& category,
                            CategorySnapshot& snapshot);
  // Puts the category back as it was, undoing everything written since.
  void RestoreCategorySnapshot(CategorySnapshot& snapshot) noexcept;
  // Lets the category's old entries go for good.
  void DropCategorySnapshot(CategorySnapshot& snapshot) noexcept;

  // Loading: everything is read into locals first and taken in at the end,
  // so a failure changes nothing.
  struct LoadedFile;
  // With paths given, they become the store's files once both are read (and
  // are moved from then).
  void LoadFiles(tessel_ustring* new_private = nullptr,
                 tessel_ustring* new_shared = nullptr);
  static void ReadSharedFile(const tessel_ustring& path, LoadedFile& file);
  static void ReadPrivateFile(const tessel_ustring& path, LoadedFile& file);
  void TakeLoadedFile(LoadedFile& file, int first_level, int last_level,
                      FileStatus& status, FileSeen& seen) noexcept;

  // Saving: Save*Locked run with the lock files of the files they write
  // held, and touch nothing of the store before that.
  struct SaveLocks;
  void SaveFiles(bool shared, bool private_file);
  void SaveFilesLocked(const SaveLocks& locks);
  bool SaveFileLocked(const tessel_ustring& path, int first_level,
                      int last_level, FileStatus& status, FileSeen& seen);
  void SaveOnDestruction() noexcept;

  CategoryValueMap level_values_[kShareLevelCount];
  // Per level, what a load took from the file while it is kept in the
  // file's text. level_values_ then holds the pairs written since the load
  // and the categories taken out of the text (with their index and written
  // records), which reads look at first;
  // a change of a whole category, or a deletion in one, takes that category
  // into level_values_ (TakeCategoryFromText); a walk, a merging save or
  // RemoveAllPreferencesExcept merges the two into level_values_
  // (Materialize). A copy of the store shares it (it never changes).
  std::shared_ptr<const FlatLevel> flat_[kShareLevelCount];
  // Per level, the categories of the file text that the store took into its
  // map, and how many.
  std::vector<bool> hidden_[kShareLevelCount];
  std::size_t hidden_count_[kShareLevelCount] = {};
  // Per level, the categories of level_values_ and their pairs in two hashes
  // of their folded names, so that finding a category or a pair compares one
  // name (or two) instead of walking the trees. Every change that adds or
  // removes a category or a pair keeps it; when it cannot be kept (out of
  // memory) or the store was copied, it is off until the next load or save,
  // and lookups walk the trees.
  class LevelIndex {
   public:
    LevelIndex() = default;
    LevelIndex(const LevelIndex&) noexcept : on_(false) {}
    LevelIndex& operator=(const LevelIndex& other) noexcept {
      if (this != &other) TurnOff();
      return *this;
    }

    // The entry of `name` in `map` (the level the index is kept for), or
    // null.
    const CategoryValueMap::value_type* Find(
        const CategoryValueMap& map, const tessel_ustring& name) const noexcept;
    CategoryValueMap::value_type* Find(CategoryValueMap& map,
                                       const tessel_ustring& name) const {
      return const_cast<CategoryValueMap::value_type*>(
          Find(static_cast<const CategoryValueMap&>(map), name));
    }
    // The entry of the pair in `map`, or null; `hash` is the pair's
    // NoCasePairHash.
    const KeyValueMap::value_type* FindPair(const CategoryValueMap& map,
                                            const tessel_ustring& category,
                                            const tessel_ustring& key,
                                            std::uint32_t hash) const noexcept;
    KeyValueMap::value_type* FindPair(CategoryValueMap& map,
                                      const tessel_ustring& category,
                                      const tessel_ustring& key,
                                      std::uint32_t hash) const {
      return const_cast<KeyValueMap::value_type*>(FindPair(
          static_cast<const CategoryValueMap&>(map), category, key, hash));
    }
    // After `entry` was added to the map, with the pairs it holds; before it
    // is removed.
    void Add(CategoryValueMap::value_type& entry) noexcept;
    void Remove(const CategoryValueMap::value_type& entry) noexcept;
    // After `pair` was added to the category `entry`, with `hash` its
    // NoCasePairHash (the same for any letter case of its names); before it
    // is removed.
    void AddPair(CategoryValueMap::value_type& entry,
                 KeyValueMap::value_type& pair, std::uint32_t hash) noexcept;
    void RemovePair(const CategoryValueMap::value_type& entry,
                    const KeyValueMap::value_type& pair) noexcept;
    // After the map was replaced as a whole.
    void Rebuild(CategoryValueMap& map) noexcept;
    // False while the index is off and lookups walk the trees.
    bool IsOn() const noexcept { return on_; }

   private:
    struct Slot {
      bool Used() const noexcept { return entry != nullptr; }
      std::uint32_t hash = 0;
      CategoryValueMap::value_type* entry = nullptr;  // null: empty
    };
    // A pair of the pairs' table: its category's entry and its own.
    struct PairRef {
      CategoryValueMap::value_type* entry = nullptr;
      KeyValueMap::value_type* pair = nullptr;
    };
    // The pairs' table is two arrays of one length: a tag per slot (0 for
    // an empty one, else the pair's hash with its top bit set) and the
    // pair. A probe reads tags alone until one matches.
    static std::uint32_t PairTag(std::uint32_t hash) noexcept {
      return hash | 0x80000000u;
    }
    static void PlacePairSlot(std::vector<std::uint32_t>& tags,
                              std::vector<PairRef>& refs,
                              std::vector<std::uint64_t>& filter,
                              std::uint32_t tag, const PairRef& ref) noexcept;
    // The bit of a tag in a filter of `words` 64-bit words (a power of
    // two): a pair's bit is set from when it is placed until the table is
    // built again, so a clear bit tells a miss without a probe.
    static std::size_t FilterBit(std::uint32_t tag, std::size_t words) noexcept {
      const std::uint32_t mixed = (tag & 0x7FFFFFFFu) * 0x9E3779B1u;
      return (mixed >> 6) & (words * 64 - 1);
    }
    void ErasePairSlot(std::size_t at) noexcept;
    void TurnOff() noexcept;
    // Makes room for `more` pairs; false when memory ran out.
    bool ReservePairs(std::size_t more) noexcept;
    void PlacePair(std::uint32_t hash, CategoryValueMap::value_type* entry,
                   KeyValueMap::value_type* pair) noexcept;
    void ErasePair(std::uint32_t hash,
                   const KeyValueMap::value_type* pair) noexcept;

    std::vector<Slot> slots_;  // empty, or a power of two
    std::size_t count_ = 0;
    std::vector<std::uint32_t> pair_tags_;  // empty, or a power of two
    std::vector<PairRef> pair_refs_;        // as long as pair_tags_
    // Eight bits a slot: the bits of the pairs placed since the table was
    // last built (see FilterBit).
    std::vector<std::uint64_t> pair_filter_;
    std::size_t pair_count_ = 0;
    bool on_ = true;
  };
  LevelIndex index_[kShareLevelCount];
  // Per level, the pairs and categories deleted since the level's file was
  // last read or written.
  LevelChanges changes_[kShareLevelCount];
  // Per level, the entries of level_values_ written since then, by address:
  // an entry keeps its node until it is erased, and each erasure forgets it
  // first. all[level]: every pair the level holds counts as written (it did
  // not come from the file, e.g. the file was missing at load). A copy of
  // the store counts everything it holds as written.
  struct WrittenPairs {
    WrittenPairs() = default;
    WrittenPairs(const WrittenPairs&) { MarkAll(); }
    WrittenPairs& operator=(const WrittenPairs& other) {
      if (this != &other) MarkAll();
      return *this;
    }
    void MarkAll() noexcept {
      for (auto& level : nodes) level.clear();
      for (bool& level : all) level = true;
    }

    std::unordered_set<const void*> nodes[kShareLevelCount];
    bool all[kShareLevelCount] = {};
  };
  WrittenPairs written_;
  bool merge_on_save_ = true;
  // Set by WriteVariant when it ran out of memory; the composite writes
  // clear it before each part they write (all under the exclusive lock).
  bool write_out_of_memory_ = false;
  FileSeen shared_seen_;
  FileSeen private_seen_;
  // The routing: the pairs set through LoadLevel since the last LoadLevelData
  // or load (they take precedence), over the compiled-in share-level table
  // once a LoadLevelData or load has put it in force.
  CategoryLevelMap level_map_;
  bool level_table_ = false;
  bool dirty_ = false;
  bool delete_prefs_flag_ = false;
  bool save_prefs_flag_ = true;
  tessel_ustring shared_path_;
  tessel_ustring private_path_;
  std::uint64_t timestamp_ = 0;

  FileStatus private_status_;
  FileStatus shared_status_;

  // Held by every public call; see tessel/api/store_lock.h.
  StoreLock lock_;

  // What IsOwnClass found out on its first call (the dynamic type is known
  // only once the store is constructed); a copy finds out again.
  enum : std::uint8_t { kClassUnknown, kClassOwn, kClassOther };
  struct ClassKind {
    ClassKind() = default;
    explicit ClassKind(std::uint8_t kind) noexcept : value(kind) {}
    ClassKind(const ClassKind&) noexcept {}
    ClassKind& operator=(const ClassKind&) noexcept { return *this; }
    std::atomic<std::uint8_t> value{kClassUnknown};
  };
  mutable ClassKind class_kind_;
  friend class PreferencesJson;  // marks itself as the library's own
};

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_JSON_STORE_JSON_COMMON_H_
