#include "tessel/registry_store/preferences_registry.h"

#include "tessel/registry_store/registry.h"

// Exported as the header declares it.
template class tessel::utils::Singleton<tessel::prefs::PreferencesRegistry>;

namespace tessel {
namespace prefs {
namespace {

using utils::Registry;

// The version in the default path, Software\Brixel\Brixel 2023.
constexpr int kRegistryPathVersion = 23;

}  // namespace

bool PreferencesRegistry::static_write_immediately_ = true;

PreferencesRegistry::PreferencesRegistry()
    : PreferencesBase(static_write_immediately_) {
  path_.Format("Software\\Brixel\\Brixel 20%d", kRegistryPathVersion);
  PreferencesBase::LoadPreferences();
}

PreferencesRegistry::~PreferencesRegistry() {
  if (!static_write_immediately_) PreferencesBase::SavePreferences();
}

bool PreferencesRegistry::IsPreferenceSet(const tessel_ustring& category,
                                          const tessel_ustring& key) {
  return Registry::ValueExists(Registry::kCurrentUser, path_, category, key);
}

bool PreferencesRegistry::CategoryExists(const tessel_ustring& category) {
  return Registry::KeyExists(Registry::kCurrentUser, path_, category);
}

void PreferencesRegistry::DeleteCategory(const tessel_ustring& category) {
  Registry::DeleteKey(Registry::kCurrentUser, path_, category);
}

void PreferencesRegistry::DeletePreference(const tessel_ustring& category,
                                           const tessel_ustring& key) {
  Registry::DeleteValue(Registry::kCurrentUser, path_, category, key);
}

void PreferencesRegistry::RemoveAllPreferencesExcept(const tessel_ustring&,
                                                     const tessel_ustring&) {}

EShareLevel PreferencesRegistry::GetLevel(const tessel_ustring&,
                                          const tessel_ustring&) {
  return kThisComputerOnly;
}

bool PreferencesRegistry::IsLevelEmpty(EShareLevel) const { return false; }

bool PreferencesRegistry::ReadStringVector(const tessel_ustring&,
                                           StringVector&) {
  return false;
}

bool PreferencesRegistry::WriteStringVector(const tessel_ustring&,
                                            const StringVector&) {
  return false;
}

void PreferencesRegistry::Synchronize() {
  SavePreferences();
  Registry::Synchronize(Registry::kCurrentUser);
  Registry::Synchronize(Registry::kLocalMachine);
}

void PreferencesRegistry::SetPath(const tessel_ustring& path) {
  Singleton<PreferencesRegistry>::Get().path_ = path;
}

tessel_ustring PreferencesRegistry::GetPath() {
  return Singleton<PreferencesRegistry>::Get().path_;
}

bool PreferencesRegistry::PathExists() {
  return Registry::PathExists(Registry::kCurrentUser,
                              Singleton<PreferencesRegistry>::Get().path_);
}

void PreferencesRegistry::SetWriteImmediately(bool write_immediately) {
  static_write_immediately_ = write_immediately;
}

bool PreferencesRegistry::GetWriteImmediately() {
  return static_write_immediately_;
}

int PreferencesRegistry::LoadInt(const tessel_ustring& category,
                                 const tessel_ustring& key, int default_value) {
  return Registry::LoadInt(Registry::kCurrentUser, path_, category, key,
                           default_value);
}

bool PreferencesRegistry::SaveInt(const tessel_ustring& category,
                                  const tessel_ustring& key, int value) {
  return Registry::SaveInt(Registry::kCurrentUser, path_, category, key, value);
}

double PreferencesRegistry::LoadDouble(const tessel_ustring& category,
                                       const tessel_ustring& key,
                                       double default_value) {
  return Registry::LoadDouble(Registry::kCurrentUser, path_, category, key,
                              default_value);
}

bool PreferencesRegistry::SaveDouble(const tessel_ustring& category,
                                     const tessel_ustring& key, double value) {
  return Registry::SaveDouble(Registry::kCurrentUser, path_, category, key,
                              value);
}

tessel_ustring PreferencesRegistry::LoadStringW(
    const tessel_ustring& category, const tessel_ustring& key,
    const tessel_ustring& default_value) {
  return Registry::LoadStringW(Registry::kCurrentUser, path_, category, key,
                               default_value);
}

bool PreferencesRegistry::SaveString(const tessel_ustring& category,
                                     const tessel_ustring& key,
                                     const tessel_ustring& value) {
  return Registry::SaveString(Registry::kCurrentUser, path_, category, key,
                              value);
}

bool PreferencesRegistry::LoadBool(const tessel_ustring& category,
                                   const tessel_ustring& key,
                                   bool default_value) {
  return Registry::LoadBool(Registry::kCurrentUser, path_, category, key,
                            default_value);
}

bool PreferencesRegistry::SaveBool(const tessel_ustring& category,
                                   const tessel_ustring& key, bool value) {
  return Registry::SaveBool(Registry::kCurrentUser, path_, category, key,
                            value);
}

IPreferences::ByteString PreferencesRegistry::LoadBinary(
    const tessel_ustring& category, const tessel_ustring& key,
    const ByteString& default_value) {
  return Registry::LoadBinary(Registry::kCurrentUser, path_, category, key,
                              default_value);
}

bool PreferencesRegistry::SaveBinary(const tessel_ustring& category,
                                     const tessel_ustring& key,
                                     const ByteString& value) {
  return Registry::SaveBinary(Registry::kCurrentUser, path_, category, key,
                              value);
}

}  // namespace prefs
}  // namespace tessel
