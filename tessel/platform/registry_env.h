// The registry operations behind one replaceable object, so that tests can
// put a double in front of the platform's registry (the way LevelDB's Env
// stands for its file system) and make any call fail.
//
// Each method has the contract of the function of registry_api.h with the
// same name; the default environment forwards to those functions. Registry
// reaches the registry only through CurrentRegistryEnv(). Internal to the
// library and its tests.
#ifndef TESSEL_PLATFORM_REGISTRY_ENV_H_
#define TESSEL_PLATFORM_REGISTRY_ENV_H_

#include <cstdint>

#include "tessel/platform/registry_api.h"

namespace tessel {
namespace platform {

class RegistryEnv {
 public:
  virtual ~RegistryEnv() = default;

  virtual RegistryStatus OpenKey(RegistryKey parent, const RegistryUnit* path,
                                 RegistryKey* out) = 0;
  virtual RegistryStatus CreateKey(RegistryKey parent, const RegistryUnit* path,
                                   std::uint32_t access, RegistryKey* out) = 0;
  virtual RegistryStatus QueryValue(RegistryKey key, const RegistryUnit* name,
                                    std::uint32_t* type, std::uint8_t* data,
                                    std::uint32_t* size) = 0;
  virtual RegistryStatus SetValue(RegistryKey key, const RegistryUnit* name,
                                  std::uint32_t type, const std::uint8_t* data,
                                  std::uint32_t size) = 0;
  virtual RegistryStatus DeleteKey(RegistryKey parent,
                                   const RegistryUnit* subkey) = 0;
  virtual RegistryStatus DeleteValue(RegistryKey key,
                                     const RegistryUnit* name) = 0;
  virtual RegistryStatus FlushKey(RegistryKey key) = 0;
  virtual RegistryStatus CloseKey(RegistryKey key) = 0;
  virtual RegistryStatus EnumKey(RegistryKey key, std::uint32_t index,
                                 RegistryUnit* name,
                                 std::uint32_t* name_size) = 0;
  virtual RegistryStatus EnumValue(RegistryKey key, std::uint32_t index,
                                   RegistryUnit* name, std::uint32_t* name_size,
                                   std::uint32_t* type, std::uint8_t* data,
                                   std::uint32_t* data_size) = 0;
};

// The platform's registry. Lives for the whole program.
RegistryEnv& DefaultRegistryEnv();

// The environment that Registry uses now: the default one unless a test set
// another.
RegistryEnv& CurrentRegistryEnv();

// Makes `env` the current environment (null: the default again). For tests:
// the caller keeps `env` alive until it is replaced, and no registry call
// runs meanwhile on another thread.
void SetRegistryEnvForTesting(RegistryEnv* env);

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_ENV_H_
