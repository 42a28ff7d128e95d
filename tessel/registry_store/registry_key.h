// The registry key handle type, kept opaque so that no public header needs
// the system's headers.
//
// On Windows it is HKEY itself (a pointer to the incomplete struct HKEY__).
// Elsewhere it points to a key object of the registry stand-in, which only
// tessel/platform/registry_posix.cc defines. It is part of the public API
// because Registry names its roots with it.
#ifndef TESSEL_REGISTRY_STORE_REGISTRY_KEY_H_
#define TESSEL_REGISTRY_STORE_REGISTRY_KEY_H_

#if defined(_WIN32)
struct HKEY__;
#endif

namespace tessel {
namespace platform {

#if defined(_WIN32)
using RegistryKey = ::HKEY__*;
#else
struct RegistryKeyObject;
using RegistryKey = RegistryKeyObject*;
#endif

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_REGISTRY_STORE_REGISTRY_KEY_H_
