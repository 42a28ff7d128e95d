// Whether a folder takes new files, found out the way a save would: by
// making one there.
#ifndef TOOLS_TESSEL_PREFS_WRITABLE_PROBE_H_
#define TOOLS_TESSEL_PREFS_WRITABLE_PROBE_H_

#include <filesystem>

namespace tessel {
namespace prefs_tool {

// Creates a new file beside `file` (in its folder) and removes it again.
// The probe's name ends in random digits and it is created exclusively,
// following no link: an entry that another user planted there, a link
// included, makes the probe fail rather than be followed. True when the
// file could be made.
bool CanMakeFileBeside(const std::filesystem::path& file);

}  // namespace prefs_tool
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_WRITABLE_PROBE_H_
