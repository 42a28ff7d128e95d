/*
 * Serves typed reads and writes from an in-memory map of Variants and reaches the backing storage
 * through virtual Load and Save hooks. A typed write wraps its value in a Variant for
 * WriteVariant, which updates the map and, in immediate mode, hands the value to SaveVariant,
 * where its type picks the hook. A typed read tries ReadVariant first and turns to its Load hook
 * when the type does not match. Where both locks are needed, write_order_ is taken before lock_,
 * and lock_ is released before a hook runs.
 */
#include "tessel/registry_store/preferences_base.h"

#include <utility>

namespace tessel {
namespace prefs {

PreferencesBase::PreferencesBase(bool write_immediately)
    : write_immediately_(write_immediately) {}

// The members are assigned in the body, not in the initialiser list, because the other store's
// lock must be held while they are read. Both locks of the new object start fresh. It needs no
// locking of its own, since no other thread can know it yet.
PreferencesBase::PreferencesBase(const PreferencesBase& other)
    : IPreferences(other) {
  const auto guard = other.lock_.Shared();
  values_ = other.values_;
  write_immediately_ = other.write_immediately_;
}

PreferencesBase& PreferencesBase::operator=(const PreferencesBase& other) {
  if (this == &other) return *this;
  // Copied first under the other's lock alone, so that no thread ever holds
  // two stores' locks, and running out of memory leaves the cache whole.
  std::map<tessel_ustring, utils::VariantMap> copy;
  bool write_immediately;
  {
    const auto guard = other.lock_.Shared();
    copy = other.values_;
    write_immediately = other.write_immediately_;
  }
  const auto guard = lock_.Exclusive();
  // The swap allocates nothing, so it cannot fail halfway. The old entries move into `copy`, which
  // was declared before the guard and is therefore destroyed after the lock is released.
  values_.swap(copy);
  write_immediately_ = write_immediately;
  return *this;
}

PreferencesBase::~PreferencesBase() = default;

int PreferencesBase::ReadInt(const tessel_ustring& category,
                             const tessel_ustring& key, int default_value) {
  try {
    const Variant value = ReadVariant(category, key);
    // A missing entry comes back as an empty Variant, so a miss and a value of another type take
    // the same path. With 2.5 cached as a double, ReadInt with default 7 goes on to LoadInt, and
    // gives 7 if the storage has nothing.
    if (value.GetType() == utils::kInt32) return value.ToInt32();
    return LoadInt(category, key, default_value);
  } catch (...) {
    return default_value;  // out of memory
  }
}

double PreferencesBase::ReadDouble(const tessel_ustring& category,
                                   const tessel_ustring& key,
                                   double default_value) {
  try {
    const Variant value = ReadVariant(category, key);
    if (value.GetType() == utils::kDouble) return value.ToDouble();
    return LoadDouble(category, key, default_value);
  } catch (...) {
    return default_value;  // out of memory
  }
}

tessel_ustring PreferencesBase::ReadString(
    const tessel_ustring& category, const tessel_ustring& key,
    const tessel_ustring& default_value) {
  try {
    tessel_ustring result = default_value;
    const Variant value = ReadVariant(category, key);
    if (value.GetType() == utils::kString) {
      result = value.GetString();
    } else {
      result = LoadStringW(category, key, default_value);
    }
    return result;
  } catch (...) {
    // Not default_value: returning it means copying a string, which could run out of memory again.
    return tessel_ustring();  // out of memory
  }
}

bool PreferencesBase::ReadBool(const tessel_ustring& category,
                               const tessel_ustring& key, bool default_value) {
  try {
    const Variant value = ReadVariant(category, key);
    if (value.GetType() == utils::kBool) return value.ToBool();
    return LoadBool(category, key, default_value);
  } catch (...) {
    return default_value;  // out of memory
  }
}

bool PreferencesBase::WriteInt(const tessel_ustring& category,
                               const tessel_ustring& key, int value) {
  try {
    // The cast selects the Variant constructor for kInt32, the type that ReadInt tests for.
    return WriteVariant(category, key,
                        Variant(static_cast<std::int32_t>(value)));
  } catch (...) {
    return false;  // out of memory
  }
}

bool PreferencesBase::WriteDouble(const tessel_ustring& category,
                                  const tessel_ustring& key, double value) {
  try {
    return WriteVariant(category, key, Variant(value));
  } catch (...) {
    return false;  // out of memory
  }
}

bool PreferencesBase::WriteString(const tessel_ustring& category,
                                  const tessel_ustring& key,
                                  const tessel_ustring& value) {
  try {
    return WriteVariant(category, key, Variant(value));
  } catch (...) {
    return false;  // out of memory
  }
}

bool PreferencesBase::WriteBool(const tessel_ustring& category,
                                const tessel_ustring& key, bool value) {
  try {
    return WriteVariant(category, key, Variant(value));
  } catch (...) {
    return false;  // out of memory
  }
}

IPreferences::ByteString PreferencesBase::ReadBinary(
    const tessel_ustring& category, const tessel_ustring& key,
    const ByteString& default_value) {
  try {
    return LoadBinary(category, key, default_value);
  } catch (...) {
    return ByteString();  // out of memory
  }
}

bool PreferencesBase::WriteBinary(const tessel_ustring& category,
                                  const tessel_ustring& key,
                                  const ByteString& value) {
  try {
    return SaveBinary(category, key, value);
  } catch (...) {
    return false;  // out of memory
  }
}

Variant PreferencesBase::ReadVariant(const tessel_ustring& category,
                                     const tessel_ustring& key) {
  try {
    const auto guard = lock_.Shared();
    // Uses find because operator[] would insert missing names, changing the map under a lock that
    // is only shared.
    const auto found_category = values_.find(category);
    if (found_category == values_.end()) return Variant();
    const auto found = found_category->second.find(key);
    if (found == found_category->second.end()) return Variant();
    // The returned copy is made before the guard is released, so the caller holds nothing that a
    // later write could change.
    return found->second;
  } catch (...) {
    return Variant();  // out of memory
  }
}

bool PreferencesBase::WriteVariant(const tessel_ustring& category,
                                   const tessel_ustring& key,
                                   const Variant& value) {
  try {
    if (!WritesImmediately()) {
      const auto guard = lock_.Exclusive();
      // Creates the category and the entry on first use and overwrites afterwards: writing 1 and
      // then 2 to the same pair leaves one entry, 2. No save follows here, so write_order_ is not
      // needed.
      values_[category][key] = value;
      return true;
    }
    // Without this, two threads writing 1 and 2 could leave 2 in the cache but 1 in the storage.
    // It must come before lock_, as in SavePreferences; the opposite order in one place could
    // deadlock.
    const std::lock_guard<std::recursive_mutex> order(write_order_);
    {
      const auto guard = lock_.Exclusive();
      values_[category][key] = value;
    }
    // lock_ is free again by now, which the hooks rely on: those of PreferencesRegistry take it
    // themselves to read their path.
    return SaveVariant(category, key, value);
  } catch (...) {
    return false;  // out of memory
  }
}

bool PreferencesBase::WritesImmediately() const {
  const auto guard = lock_.Shared();
  return write_immediately_;
}

std::uint64_t PreferencesBase::ReadTimestamp() { return 0; }

void PreferencesBase::LoadPreferences() {}

void PreferencesBase::SavePreferences() {
  // Taken before the snapshot. Otherwise an immediate write of 2 could be saved between the copy
  // and the loop, and the loop would then put the older 1 back into the storage.
  const std::lock_guard<std::recursive_mutex> order(write_order_);
  std::map<tessel_ustring, utils::VariantMap> values;
  try {
    const auto guard = lock_.Shared();
    values = values_;
  } catch (...) {
    return;  // out of memory for the copy: nothing is saved
  }
  for (const auto& category : values) {
    for (const auto& entry : category.second) {
      // The try is inside the loop so that an exception costs one value and the loop goes on with
      // the next.
      try {
        SaveVariant(category.first, entry.first, entry.second);
      } catch (...) {
        // Out of memory in the hook: this value is not saved.
      }
    }
  }
}

bool PreferencesBase::SaveVariant(const tessel_ustring& category,
                                  const tessel_ustring& key,
                                  const Variant& value) {
  // The type must match exactly: a 64-bit integer 3 or a float 4.5 falls to the default and calls
  // no hook. A colour arrives as kInt32 and so goes through SaveInt.
  switch (value.GetType()) {
    case utils::kBool:
      return SaveBool(category, key, value.ToBool());
    case utils::kInt32:
      return SaveInt(category, key, value.ToInt32());
    case utils::kDouble:
      return SaveDouble(category, key, value.ToDouble());
    case utils::kString:
      return SaveString(category, key, value.GetString());
    default:
      return false;
  }
}

}  // namespace prefs
}  // namespace tessel
