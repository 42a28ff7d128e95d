#include "tessel/api/overrides.h"

#include <atomic>

namespace tessel {
namespace prefs {
namespace {

// Read by the JSON store on every GetLevel and WriteVariant, from any
// thread. Atomic so that reads and writes from several threads are no data
// race; relaxed because nothing else is published through them.
std::atomic<EShareLevel> default_share_level_{kShareLevelUnset};
std::atomic<bool> default_overwrite_flag_{true};

}  // namespace

EShareLevel GetDefaultShareLevel() {
  return default_share_level_.load(std::memory_order_relaxed);
}

bool GetDefaultOverwriteFlag() {
  return default_overwrite_flag_.load(std::memory_order_relaxed);
}

ShareLevelOverride::ShareLevelOverride(EShareLevel level)
    : previous_level_(
          default_share_level_.exchange(level, std::memory_order_relaxed)) {}

ShareLevelOverride::~ShareLevelOverride() {
  default_share_level_.store(previous_level_, std::memory_order_relaxed);
}

ShareLevelOverride& ShareLevelOverride::operator=(
    const ShareLevelOverride& other) {
  previous_level_ = other.previous_level_;
  return *this;
}

OverwriteOverride::OverwriteOverride(bool flag)
    : previous_flag_(
          default_overwrite_flag_.exchange(flag, std::memory_order_relaxed)) {}

OverwriteOverride::~OverwriteOverride() {
  default_overwrite_flag_.store(previous_flag_, std::memory_order_relaxed);
}

OverwriteOverride& OverwriteOverride::operator=(
    const OverwriteOverride& other) {
  previous_flag_ = other.previous_flag_;
  return *this;
}

}  // namespace prefs
}  // namespace tessel
