// A fault-injecting registry environment for tests. Test code only.
//
// FaultyRegistryEnv forwards every call to the platform's registry, counts
// the calls and the handles left open, and makes chosen calls fail with a
// chosen status without reaching the registry. Closing is never failed: a
// caller cannot undo a failed close, and the count of open handles is what
// the tests check.
#ifndef TESSEL_PLATFORM_REGISTRY_ENV_TESTING_H_
#define TESSEL_PLATFORM_REGISTRY_ENV_TESTING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tessel/platform/registry_api.h"
#include "tessel/platform/registry_env.h"

namespace tessel {
namespace testing {

class FaultyRegistryEnv : public platform::RegistryEnv {
 public:
  using Status = platform::RegistryStatus;
  using Key = platform::RegistryKey;
  using Unit = platform::RegistryUnit;

  // Installed as the current environment for the object's life.
  FaultyRegistryEnv() { platform::SetRegistryEnvForTesting(this); }
  ~FaultyRegistryEnv() override { platform::SetRegistryEnvForTesting(nullptr); }
  FaultyRegistryEnv(const FaultyRegistryEnv&) = delete;
  FaultyRegistryEnv& operator=(const FaultyRegistryEnv&) = delete;

  // Counts calls from 0 again; call `index` of them (closes not counted)
  // fails with `status`. A negative index fails none.
  void FailCall(long index, Status status = kInjected) {
    FailCalls({index}, status);
  }
  // As FailCall, failing each call whose index is listed.
  void FailCalls(std::vector<long> indexes, Status status = kInjected) {
    calls_ = 0;
    fail_at_ = std::move(indexes);
    status_ = status;
  }
  // The calls (closes not counted) since the last FailCall.
  long calls() const { return calls_; }
  // Handles opened or created through this environment and not closed.
  std::size_t open_handles() const { return open_.size(); }

  // ERROR_IO_DEVICE on Windows; any failure would do.
  static constexpr Status kInjected = 1117;

  Status OpenKey(Key parent, const Unit* path, Key* out) override {
    if (Fail()) return Failed(out);
    return Opened(platform::DefaultRegistryEnv().OpenKey(parent, path, out),
                  out);
  }
  Status CreateKey(Key parent, const Unit* path, std::uint32_t access,
                   Key* out) override {
    if (Fail()) return Failed(out);
    return Opened(
        platform::DefaultRegistryEnv().CreateKey(parent, path, access, out),
        out);
  }
  Status QueryValue(Key key, const Unit* name, std::uint32_t* type,
                    std::uint8_t* data, std::uint32_t* size) override {
    if (Fail()) return status_;
    return platform::DefaultRegistryEnv().QueryValue(key, name, type, data,
                                                     size);
  }
  Status SetValue(Key key, const Unit* name, std::uint32_t type,
                  const std::uint8_t* data, std::uint32_t size) override {
    if (Fail()) return status_;
    return platform::DefaultRegistryEnv().SetValue(key, name, type, data, size);
  }
  Status DeleteKey(Key parent, const Unit* subkey) override {
    if (Fail()) return status_;
    return platform::DefaultRegistryEnv().DeleteKey(parent, subkey);
  }
  Status DeleteValue(Key key, const Unit* name) override {
    if (Fail()) return status_;
    return platform::DefaultRegistryEnv().DeleteValue(key, name);
  }
  Status FlushKey(Key key) override {
    if (Fail()) return status_;
    return platform::DefaultRegistryEnv().FlushKey(key);
  }
  Status CloseKey(Key key) override {
    const auto found = std::find(open_.begin(), open_.end(), key);
    if (found != open_.end()) open_.erase(found);
    return platform::DefaultRegistryEnv().CloseKey(key);
  }
  Status EnumKey(Key key, std::uint32_t index, Unit* name,
                 std::uint32_t* name_size) override {
    if (Fail()) return status_;
    return platform::DefaultRegistryEnv().EnumKey(key, index, name, name_size);
  }
  Status EnumValue(Key key, std::uint32_t index, Unit* name,
                   std::uint32_t* name_size, std::uint32_t* type,
                   std::uint8_t* data, std::uint32_t* data_size) override {
    if (Fail()) return status_;
    return platform::DefaultRegistryEnv().EnumValue(key, index, name, name_size,
                                                    type, data, data_size);
  }

 private:
  bool Fail() {
    const long call = calls_++;
    return std::find(fail_at_.begin(), fail_at_.end(), call) !=
           fail_at_.end();
  }
  Status Failed(Key* out) {
    *out = nullptr;
    return status_;
  }
  Status Opened(Status status, Key* out) {
    if (status == platform::kRegistryOk && *out != nullptr) {
      open_.push_back(*out);
    }
    return status;
  }

  long calls_ = 0;
  std::vector<long> fail_at_;
  Status status_ = kInjected;
  std::vector<Key> open_;
};

}  // namespace testing
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_ENV_TESTING_H_
