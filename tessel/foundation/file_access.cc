/*
 * Answers questions about paths and moves whole files in and out through the platform's Env,
 * reducing its results to a bool, a null pointer or an empty text. Each path is checked for
 * emptiness and NUL before the Env sees it. The text functions sit on the byte functions and add
 * the UTF-8 conversion.
 */
#include "tessel/foundation/file_access.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "tessel/platform/env.h"
#include "tessel/platform/file_system.h"

namespace tessel {
namespace utils {
namespace {

bool NamesAnEntry(const tessel_ustring& path) {
  return !path.IsEmpty() && path.GetUnits().find(tessel_ustring::Unit{0}) ==
                                tessel_ustring::Units::npos;
}

// The callers read fields of `*status` only after a true result, so the order of their `&&`
// matters.
bool Query(const tessel_ustring& path, platform::EntryStatus* status) {
  return NamesAnEntry(path) && platform::GetEnv()->QueryEntry(path, status);
}

}  // namespace

bool EntryExists(const tessel_ustring& path) {
  platform::EntryStatus status;
  return Query(path, &status);
}

bool IsRegularFile(const tessel_ustring& path) {
  platform::EntryStatus status;
  return Query(path, &status) && status.regular_file;
}

bool IsWritable(const tessel_ustring& path) {
  platform::EntryStatus status;
  return Query(path, &status) && status.owner_writable;
}

char* ReadFileBytes(const tessel_ustring& path, std::uint64_t* length) {
  if (!NamesAnEntry(path)) return nullptr;
  std::unique_ptr<char[]> data;
  std::uint64_t size = 0;
  if (!platform::GetEnv()->ReadWholeFile(path, UINT64_MAX, &data, &size).ok()) {
    return nullptr;
  }
  if (length != nullptr) *length = size;
  return data.release();
}

tessel_ustring ReadTextFile(const tessel_ustring& path) {
  tessel_ustring text;
  // A folder passes this check; the read below then gives null for it, so it ends as empty text
  // too.
  if (!EntryExists(path)) return text;
  std::uint64_t length = 0;
  // ReadFileBytes hands over a raw array, so it is owned here at once and freed on every way out,
  // a failed decoding included.
  const std::unique_ptr<char[]> bytes(ReadFileBytes(path, &length));
  if (bytes == nullptr) return text;
  try {
    // The buffer exists, so its length fits in memory.
    text.AssignUtf8(bytes.get(), static_cast<std::size_t>(length));
  } catch (const std::exception&) {
    // More units than a text holds, or no memory for them: unreadable, like
    // any other bad file.
    return tessel_ustring();
  }
  return text;
}

bool WriteFileBytes(const void* bytes, std::uint32_t count,
                    const tessel_ustring& path) {
  if (!NamesAnEntry(path) || (bytes == nullptr && count != 0)) return false;
  // Null with a count of 0 asks for an empty file; the literal stands in so that the Env gets a
  // non-null pointer.
  return platform::GetEnv()
      ->ReplaceFileContent(path, bytes == nullptr ? "" : bytes, count)
      .ok();
}

bool WriteTextFile(const tessel_ustring& text, const tessel_ustring& path) {
  const std::string utf8 = text.ToUtf8();
  // The count is 32-bit: a longer text would be cut short, not saved.
  if (utf8.size() > UINT32_MAX) return false;
  return WriteFileBytes(utf8.data(), static_cast<std::uint32_t>(utf8.size()),
                        path);
}

void RemoveFile(const tessel_ustring& path) {
  if (IsRegularFile(path)) platform::GetEnv()->DeleteRegularFile(path);
}

}  // namespace utils
}  // namespace tessel
