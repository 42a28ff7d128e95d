// JsonCommon: the store that keeps preferences in two JSON files.
//
// In memory the store holds one map of categories per share level (0 to 6)
// and a level map, filled from a compiled-in table, that says in which level
// each known category/key pair lives. Every operation on a single pair asks
// GetLevel for the pair's level and works on that level's map only; whole-
// category operations visit all seven levels. Names are compared without
// regard to letter case, and an entry keeps the letter case it was created
// with.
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
#ifndef TESSEL_JSON_STORE_JSON_COMMON_H_
#define TESSEL_JSON_STORE_JSON_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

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
};

using KeyValueMap = std::map<tessel_ustring, Variant, NoCaseLess>;
using CategoryValueMap = std::map<tessel_ustring, KeyValueMap, NoCaseLess>;
using KeyLevelMap = std::map<tessel_ustring, EShareLevel, NoCaseLess>;
using CategoryLevelMap = std::map<tessel_ustring, KeyLevelMap, NoCaseLess>;

struct PrefsData {
  EShareLevel level;
};

// How the last LoadPreferences went for one preference file.
enum class FileLoadResult {
  kNotLoaded,   // LoadPreferences has not run
  kLoaded,      // read, parsed and taken
  kMissing,     // no file, or an empty one: nothing to load
  kUnreadable,  // the file exists but could not be opened or read
  kNotUtf8,     // the bytes are not well-formed UTF-8
  kNotJson,     // the text does not parse as JSON (see parse_offset)
  kNotObject,   // the root, or a level member, is not an object
};

// How the last save went for one preference file.
enum class FileSaveResult {
  kNotSaved,  // no save has run
  kSaved,     // the file was replaced with the store's content
  kFailed,    // the write failed; the old file, if any, is as it was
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
  // levels in order, to `dictionary` through its SetValue. Always true. The
  // entries are copied first and handed over without the store's lock, so
  // SetValue may call the store (and change it) freely.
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
  tessel_ustring GetPrivatePath() const;
  tessel_ustring GetSharedPath() const;

  // True when there are changes not yet saved to the files.
  bool IsDirty() const;

  // A copy of what one storage level holds, in the store's order; an empty
  // map for a level outside 0 to 6. Safe while other threads use the store.
  CategoryValueMap CopyLevelValues(EShareLevel level) const;
  // What one storage level holds, read-only, in the store's order; an empty
  // map for a level outside 0 to 6. No copy is made, and no lock is held
  // while the caller walks the map: only for a store that no other thread
  // changes meanwhile (any write, delete, load or save may change the map).
  const CategoryValueMap& GetLevelValues(EShareLevel level) const;

  // How the last load and save of each file went.
  FileStatus GetPrivateFileStatus() const;
  FileStatus GetSharedFileStatus() const;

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
  // The value map that a single-pair operation on `level` works on. A level
  // outside 0 to 6 (from an out-of-range default share level, or a subclass's
  // GetLevel) routes like level 0, so nothing reaches past the seven maps.
  CategoryValueMap& LevelMap(EShareLevel level);

  CategoryValueMap level_values_[kShareLevelCount];
  CategoryLevelMap level_map_;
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
};

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_JSON_STORE_JSON_COMMON_H_
