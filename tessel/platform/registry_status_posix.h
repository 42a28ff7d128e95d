// The statuses that the registry stand-in returns: the same numbers as the
// platform registry's own codes, so that callers see the same failures on
// every platform.
#ifndef TESSEL_PLATFORM_REGISTRY_STATUS_POSIX_H_
#define TESSEL_PLATFORM_REGISTRY_STATUS_POSIX_H_

#include "tessel/platform/registry_api.h"

namespace tessel {
namespace platform {

inline constexpr RegistryStatus kNotFound = 2;
inline constexpr RegistryStatus kAccessDenied = 5;
inline constexpr RegistryStatus kInvalidHandle = 6;
inline constexpr RegistryStatus kInvalidParameter = kRegistryInvalidParameter;
inline constexpr RegistryStatus kBadPathname = 161;
inline constexpr RegistryStatus kMoreData = kRegistryMoreData;
inline constexpr RegistryStatus kNoMoreItems = kRegistryNoMoreItems;
inline constexpr RegistryStatus kBadHive = 1009;
inline constexpr RegistryStatus kIoFailed = 1016;
inline constexpr RegistryStatus kKeyDeleted = 1018;

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_STATUS_POSIX_H_
