#include "tessel/api/overrides.h"

namespace tessel {
namespace prefs {
namespace {

// Read by the JSON store on every GetLevel and WriteVariant.
EShareLevel default_share_level_ = kShareLevelUnset;
bool default_overwrite_flag_ = true;

}  // namespace

EShareLevel GetDefaultShareLevel() { return default_share_level_; }

bool GetDefaultOverwriteFlag() { return default_overwrite_flag_; }

ShareLevelOverride::ShareLevelOverride(EShareLevel level)
    : previous_level_(default_share_level_) {
  default_share_level_ = level;
}

ShareLevelOverride::~ShareLevelOverride() {
  default_share_level_ = previous_level_;
}

ShareLevelOverride& ShareLevelOverride::operator=(
    const ShareLevelOverride& other) {
  previous_level_ = other.previous_level_;
  return *this;
}

OverwriteOverride::OverwriteOverride(bool flag)
    : previous_flag_(default_overwrite_flag_) {
  default_overwrite_flag_ = flag;
}

OverwriteOverride::~OverwriteOverride() {
  default_overwrite_flag_ = previous_flag_;
}

OverwriteOverride& OverwriteOverride::operator=(
    const OverwriteOverride& other) {
  previous_flag_ = other.previous_flag_;
  return *this;
}

}  // namespace prefs
}  // namespace tessel
