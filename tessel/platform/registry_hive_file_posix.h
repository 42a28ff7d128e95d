// Where the registry stand-in keeps its hive files, and how a hive file comes
// into being.
//
// Each root is a hive of its own: $XDG_CONFIG_HOME/tessel-registry/
// current_user.sqlite3 and local_machine.sqlite3 (~/.config when
// XDG_CONFIG_HOME is unset or not an absolute path). The folder is created
// 0700 and each database 0600.
//
// A hive file is created whole: the schema is written into a private
// temporary file, which is then linked under the hive's name, so a hive
// never exists half-initialised.
#ifndef TESSEL_PLATFORM_REGISTRY_HIVE_FILE_POSIX_H_
#define TESSEL_PLATFORM_REGISTRY_HIVE_FILE_POSIX_H_

#include <string>

namespace tessel {
namespace platform {

inline constexpr int kCurrentUserRoot = 0;
inline constexpr int kLocalMachineRoot = 1;

// The path of the hive file of `root`; false when there is no home folder.
bool HiveFile(int root, std::string* file);

// Creates the hive `file` unless another process has just done so. The
// schema is built in a rollback journal, the connection's close is checked
// and the new file is read back and checked before it is linked.
bool CreateHiveFile(const std::string& file);

// A creation leftover is older than this when its writer may be gone
// unnoticed (its process id reused).
inline constexpr long kLeftoverAgeSeconds = 3600;

// Removes what killed creations of the hive `file` left in its folder
// ("<hive>.new-<pid>-<n>" and its journals) when their writer is gone or
// they are older than kLeftoverAgeSeconds. Any other file stays.
void RemoveCreationLeftovers(const std::string& file);

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_HIVE_FILE_POSIX_H_
