// PreferencesJson: the JSON store as the process-wide singleton that the
// entry points hand out.
#ifndef TESSEL_API_PREFERENCES_JSON_H_
#define TESSEL_API_PREFERENCES_JSON_H_

#include "tessel/api/export.h"
#include "tessel/api/singleton.h"
#include "tessel/json_store/json_common.h"

namespace tessel {
namespace prefs {
class PreferencesJson;
}  // namespace prefs
}  // namespace tessel

// The library exports its instantiation, so that a host that calls
// Singleton<PreferencesJson> itself reaches the store that prefs::Get returns.
// Declared before the class, which instantiates it as a base.
extern template class TESSEL_PREFS_EXPORT
    tessel::utils::Singleton<tessel::prefs::PreferencesJson>;

namespace tessel {
namespace prefs {

// Destroying the store first clears the singleton pointer, then runs the
// JsonCommon destructor, which may delete and save the files.
class PreferencesJson final : public JsonCommon,
                              public utils::Singleton<PreferencesJson> {
 private:
  friend class utils::Singleton<PreferencesJson>;
  // It overrides nothing of JsonCommon's routing, reads or writes.
  PreferencesJson() { class_kind_.value.store(kClassOwn); }
  ~PreferencesJson() override = default;
};

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_API_PREFERENCES_JSON_H_
