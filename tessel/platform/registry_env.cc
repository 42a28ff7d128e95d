/*
 * Decides which object registry calls go through and supplies the default one, which hands its
 * arguments to the functions of registry_api.h and returns their status unchanged. A caller takes
 * a reference from CurrentRegistryEnv() and calls through it. The shared pointer current_env holds
 * a replacement, or null for the default. Setting it takes no ownership, and a reference obtained
 * earlier still leads to the earlier object.
 */
#include "tessel/platform/registry_env.h"

#include <atomic>

namespace tessel {
namespace platform {
namespace {

class PlatformRegistryEnv final : public RegistryEnv {
 public:
  RegistryStatus OpenKey(RegistryKey parent, const RegistryUnit* path,
                         RegistryKey* out) override {
    return RegistryOpenKey(parent, path, out);
  }
  RegistryStatus CreateKey(RegistryKey parent, const RegistryUnit* path,
                           std::uint32_t access, RegistryKey* out) override {
    return RegistryCreateKey(parent, path, access, out);
  }
  RegistryStatus QueryValue(RegistryKey key, const RegistryUnit* name,
                            std::uint32_t* type, std::uint8_t* data,
                            std::uint32_t* size) override {
    return RegistryQueryValue(key, name, type, data, size);
  }
  RegistryStatus SetValue(RegistryKey key, const RegistryUnit* name,
                          std::uint32_t type, const std::uint8_t* data,
                          std::uint32_t size) override {
    return RegistrySetValue(key, name, type, data, size);
  }
  RegistryStatus DeleteKey(RegistryKey parent,
                           const RegistryUnit* subkey) override {
    return RegistryDeleteKey(parent, subkey);
  }
  RegistryStatus DeleteValue(RegistryKey key,
                             const RegistryUnit* name) override {
    return RegistryDeleteValue(key, name);
  }
  RegistryStatus FlushKey(RegistryKey key) override {
    return RegistryFlushKey(key);
  }
  RegistryStatus CloseKey(RegistryKey key) override {
    return RegistryCloseKey(key);
  }
  RegistryStatus EnumKey(RegistryKey key, std::uint32_t index,
                         RegistryUnit* name,
                         std::uint32_t* name_size) override {
    return RegistryEnumKey(key, index, name, name_size);
  }
  RegistryStatus EnumValue(RegistryKey key, std::uint32_t index,
                           RegistryUnit* name, std::uint32_t* name_size,
                           std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* data_size) override {
    return RegistryEnumValue(key, index, name, name_size, type, data,
                             data_size);
  }
};

// Never destroyed, so that a registry call made late at exit still finds it.
PlatformRegistryEnv* DefaultEnvObject() {
  // Built on first use, so it also serves calls made while other globals are being initialized.
  // The language makes this happen once, even if several threads arrive together.
  static PlatformRegistryEnv* const env = new PlatformRegistryEnv;
  return env;
}

std::atomic<RegistryEnv*> current_env{nullptr};

}  // namespace

RegistryEnv& DefaultRegistryEnv() { return *DefaultEnvObject(); }

RegistryEnv& CurrentRegistryEnv() {
  // Loaded once, so the pointer tested is the one used. The acquire pairs with the release in
  // SetRegistryEnvForTesting: a thread that sees the new pointer also sees what was written to the
  // object before it was stored.
  RegistryEnv* env = current_env.load(std::memory_order_acquire);
  return env != nullptr ? *env : DefaultRegistryEnv();
}

void SetRegistryEnvForTesting(RegistryEnv* env) {
  current_env.store(env, std::memory_order_release);
}

}  // namespace platform
}  // namespace tessel
