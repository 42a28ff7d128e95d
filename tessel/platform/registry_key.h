// The registry key handle type and the predefined roots, kept opaque so that
// no public header needs the system's headers.
//
// On Windows a key is HKEY itself (a pointer to the incomplete struct
// HKEY__). Elsewhere it points to a key object of the registry stand-in,
// which only its own sources define. Registry names its roots with this type,
// so this header is installed with the public ones.
#ifndef TESSEL_PLATFORM_REGISTRY_KEY_H_
#define TESSEL_PLATFORM_REGISTRY_KEY_H_

#include <cstdint>

#if defined(_WIN32)
struct HKEY__;
#endif

namespace tessel {
namespace platform {

#if defined(_WIN32)
using RegistryKey = ::HKEY__*;

// The values of the predefined handles HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE (0x80000001 and 0x80000002 as a signed 32-bit number,
// widened to a pointer), so that roots named with them are constants,
// ready before any code runs. The tests compare them with the system's.
inline constexpr std::intptr_t kRegistryCurrentUserHandle = -0x7FFFFFFF;
inline constexpr std::intptr_t kRegistryLocalMachineHandle = -0x7FFFFFFE;
#else
struct RegistryKeyObject;
using RegistryKey = RegistryKeyObject*;

// The key objects of the two predefined roots. Their addresses are
// constants, ready before any code runs.
extern RegistryKeyObject registry_current_user_root;
extern RegistryKeyObject registry_local_machine_root;
#endif

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_KEY_H_
