// The letter-case-folding hashes of names that the JSON store's hashes and
// the share-level table's lookup share. Only the library's own sources
// include this header.
#ifndef TESSEL_JSON_STORE_NO_CASE_HASH_H_
#define TESSEL_JSON_STORE_NO_CASE_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessel/api/preferences.h"
#include "tessel/foundation/ustring.h"

namespace tessel {
namespace prefs {

// FindListedLevel (share_level_table.h) for a caller that has the pair's
// hash already:
// `hash` == NoCasePairHash(NoCaseHashStart(category), key).
bool FindListedLevel(const tessel_ustring& category, const tessel_ustring& key,
                     std::uint32_t hash, EShareLevel* level) noexcept;

// A hash of `name` that folds letter case as CompareNoCaseFixed does: two
// names that compare equal there hash alike.
std::uint32_t NoCaseHash(const tessel_ustring& name) noexcept;

// A hash of the pair (`category`, `key`) with the same folding, in two
// steps so that the pairs of one category hash its name once:
//   NoCasePairHash(NoCaseHashStart(category), key)
// It is the hash that FindListedLevel computes.
std::uint64_t NoCaseHashStart(const tessel_ustring& category) noexcept;
std::uint32_t NoCasePairHash(std::uint64_t start,
                             const tessel_ustring& key) noexcept;
// NoCasePairHash(NoCaseHashStart(category), key) in one call.
std::uint32_t NoCasePairHash(const tessel_ustring& category,
                             const tessel_ustring& key) noexcept;

// The same hashes and comparison for names held as UTF-8, as a loaded file
// keeps them: bytes that tessel_ustring::AssignUtf8 accepts (a surrogate as
// its three bytes included). A name held as UTF-8 hashes as its UTF-16 form
// does, and like it ends at its first NUL.
//
// NoCaseHashStartUtf8 gives NoCaseHashStart of the category and, in
// `*name_hash`, its NoCaseHash.
std::uint64_t NoCaseHashStartUtf8(std::string_view category,
                                  std::uint32_t* name_hash) noexcept;
std::uint32_t NoCasePairHashUtf8(std::uint64_t start,
                                 std::string_view key) noexcept;
// CompareNoCaseFixed(name, other) == 0 for `other` held as UTF-8.
bool EqualsNoCaseFixedUtf8(const tessel_ustring& name,
                           std::string_view other) noexcept;
// The same for two names held as UTF-8.
bool EqualsNoCaseFixedUtf8(std::string_view a, std::string_view b) noexcept;
// CompareNoCaseFixed (-1, 0 or +1) of `a` and a name held as UTF-8, and of
// two names held as UTF-8: the store's order.
int CompareNoCaseFixedUtf8(const tessel_ustring& a, std::string_view b) noexcept;
int CompareNoCaseFixedUtf8(std::string_view a, std::string_view b) noexcept;

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_JSON_STORE_NO_CASE_HASH_H_
