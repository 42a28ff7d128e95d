// The exported entry points: selecting a store, obtaining it, configuring and
// destroying it.
//
// The JSON store is selected from module load on; SetPath selects the
// registry store and SetPaths selects the JSON store again. Both stores are
// singletons, destroyed when the module is unloaded (or the process exits
// normally); the JSON store saves its files then when it holds unsaved
// changes and its save flag is set.
//
// Threads: every function here may be called from several threads at once,
// and so may every call of the store that Get returns. Concurrent first
// calls create one store. SetPaths and SetPath run one at a time, each with
// its comparison and load. Destroy is the exception: it must not overlap any
// other use of the JSON store (no other thread may hold a reference from Get
// or call into the library meanwhile), and neither may the module's unload
// or the process's exit. After Destroy, Get creates a fresh store as usual.
#ifndef TESSEL_API_ENTRY_POINTS_H_
#define TESSEL_API_ENTRY_POINTS_H_

#include "tessel/api/export.h"
#include "tessel/api/preferences.h"
#include "tessel/foundation/ustring.h"

namespace tessel {
namespace prefs {

// The store of the current mode, created if needed. A JSON store created here
// has empty paths and has loaded nothing. The one function here that lets an
// exception out: std::bad_alloc when there is no memory to create the store
// (the others then do nothing, or answer as for a fresh store).
TESSEL_PREFS_EXPORT IPreferences& Get();

// JSON mode: destroys the JSON store (saving or deleting its files as its
// flags say); the next Get creates a fresh, empty one. Registry mode: does
// nothing. Not while another thread uses the store (see above).
TESSEL_PREFS_EXPORT void Destroy();

// Selects the JSON store and, when either path differs from the store's
// (compared exactly, letter case counting), sets both paths and loads both
// files, as one step that no other thread's call comes between. Changes not
// yet saved are not written to the old files (call SavePreferences first to
// keep them there): a level that the new files hold is replaced by theirs,
// one they do not hold keeps what the store held, for the next save to write
// into the new files. The third argument is not read.
TESSEL_PREFS_EXPORT void SetPaths(
    const tessel_ustring& private_path, const tessel_ustring& shared_path,
    const tessel_ustring& unused = tessel_ustring());

// JSON mode: the flags acting when the JSON store is destroyed: save the
// files when there are unsaved changes, and delete them first. Ignored in
// registry mode.
TESSEL_PREFS_EXPORT void SetSavePrefsFlag(bool save_flag, bool delete_flag);
// JSON mode: the JSON store's save flag. Registry mode: true.
TESSEL_PREFS_EXPORT bool GetSavePrefsFlag();

// JSON mode: bit i set when share level i holds data. Registry mode:
// kAllPrefsBits when the registry path exists, else kNoPrefsBits. The
// argument is not read.
TESSEL_PREFS_EXPORT EPrefsBits
PreferencesExist(EPrefsBits unused = kNoPrefsBits);

// Selects the registry store and sets its key path below the current user's
// hive.
TESSEL_PREFS_EXPORT void SetPath(const tessel_ustring& path);
// Registry mode: the write mode that the registry store's destructor checks
// (when false, it saves its write cache). Ignored in JSON mode.
TESSEL_PREFS_EXPORT void SetWriteImmediately(bool write_immediately);

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_API_ENTRY_POINTS_H_
