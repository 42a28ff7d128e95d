// FileWatch on ReadDirectoryChangesW: one overlapped read per folder, each
// with its own event, waited for together.
#include <windows.h>

#include <chrono>
#include <string>
#include <utility>

#include "tessel/platform/file_watch.h"

namespace tessel {
namespace platform {
namespace {

// The folder and the name of a path; both separators count.
std::pair<std::wstring, std::wstring> SplitPath(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {L".", path};
  if (slash == 0 || (slash == 2 && path[1] == L':')) {
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
  }
  return {path.substr(0, slash), path.substr(slash + 1)};
}

bool SameName(const wchar_t* a, int a_length, const std::wstring& b) {
  return CompareStringOrdinal(a, a_length, b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME |
                          FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_SIZE;

// One watched folder. Its buffer and OVERLAPPED stay in place while a read
// is pending, so a Folder never moves.
struct Folder {
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (directory != INVALID_HANDLE_VALUE) {
      if (pending) {
        // The read may have been started on another thread: CancelIo would
        // cancel only this thread's.
        CancelIoEx(directory, &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(directory, &overlapped, &ignored, TRUE);
      }
      CloseHandle(directory);
    }
    if (event != nullptr) CloseHandle(event);
  }

  bool Arm() {
    ResetEvent(event);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    pending =
        ReadDirectoryChangesW(directory, buffer, sizeof(buffer), FALSE, kFilter,
                              nullptr, &overlapped, nullptr) != FALSE;
    return pending;
  }

  // Whether the finished read names one of the files. An overflow (no
  // records) counts as a change.
  bool NamesAFile(DWORD bytes) const {
    if (bytes == 0) return true;
    for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
      const auto* record =
          reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
      const int length =
          static_cast<int>(record->FileNameLength / sizeof(wchar_t));
      for (const std::wstring& name : names) {
        if (SameName(record->FileName, length, name)) return true;
      }
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
    return false;
  }

  std::wstring path;
  std::vector<std::wstring> names;
  HANDLE directory = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  bool pending = false;
  alignas(DWORD) BYTE buffer[16384];
};

}  // namespace

struct FileWatch::Impl {
  std::vector<std::unique_ptr<Folder>> folders;
};

FileWatch::FileWatch() = default;
FileWatch::~FileWatch() = default;

bool FileWatch::Start(const std::vector<utils::tessel_ustring>& paths) {
  auto impl = std::make_unique<Impl>();
  for (const utils::tessel_ustring& path : paths) {
    auto [folder_path, name] = SplitPath(path.GetUnits());
    Folder* folder = nullptr;
    for (const auto& f : impl->folders) {
      if (SameName(f->path.c_str(), static_cast<int>(f->path.size()),
                   folder_path)) {
        folder = f.get();
      }
    }
    if (folder == nullptr) {
      impl->folders.push_back(std::make_unique<Folder>());
      folder = impl->folders.back().get();
      folder->path = folder_path;
      folder->directory = CreateFileW(
          folder_path.c_str(), FILE_LIST_DIRECTORY,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
          nullptr);
      if (folder->directory == INVALID_HANDLE_VALUE) return false;
      folder->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (folder->event == nullptr || !folder->Arm()) return false;
    }
    folder->names.push_back(name);
  }
  if (impl->folders.size() > MAXIMUM_WAIT_OBJECTS) return false;
  impl_ = std::move(impl);
  return true;
}

FileWatch::WaitResult FileWatch::Wait(int timeout_ms) {
  if (impl_ == nullptr || impl_->folders.empty()) return WaitResult::kFailed;
  std::vector<HANDLE> events;
  for (const auto& f : impl_->folders) events.push_back(f->event);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    DWORD wait_ms = INFINITE;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      wait_ms = left.count() < 0 ? 0 : static_cast<DWORD>(left.count());
    }
    const DWORD ready = WaitForMultipleObjects(
        static_cast<DWORD>(events.size()), events.data(), FALSE, wait_ms);
    if (ready == WAIT_TIMEOUT) return WaitResult::kTimedOut;
    if (ready >= WAIT_OBJECT_0 + events.size()) return WaitResult::kFailed;
    Folder& folder = *impl_->folders[ready - WAIT_OBJECT_0];
    DWORD bytes = 0;
    const bool done = GetOverlappedResult(folder.directory, &folder.overlapped,
                                          &bytes, FALSE) != FALSE;
    folder.pending = false;
    // Changes beyond what the buffer holds were dropped
    // (ERROR_NOTIFY_ENUM_DIR), or the thread that started the read ended and
    // took it with it (ERROR_OPERATION_ABORTED): either way the folder is
    // read again and the files may have changed.
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (!done && error != ERROR_NOTIFY_ENUM_DIR &&
        error != ERROR_OPERATION_ABORTED) {
      return WaitResult::kFailed;
    }
    const bool changed = !done || folder.NamesAFile(bytes);
    if (!folder.Arm()) return WaitResult::kFailed;
    if (changed) return WaitResult::kChanged;
    if (timeout_ms >= 0 && Clock::now() >= deadline) {
      return WaitResult::kTimedOut;
    }
  }
}

}  // namespace platform
}  // namespace tessel
