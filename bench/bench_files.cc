/*
 * Creates uniquely named temporary folders and writes a workload's two JSON files into them.
 * MakeWorkloadFiles builds a workload with its paths, CopyWorkloadFiles points a copy at another
 * folder, and both end in RewriteWorkloadFiles, which writes the texts held in memory. A failed
 * creation or write ends the process with status 2, so callers have no error to handle.
 */
#include "bench/bench_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tessel {
namespace bench {

TempFolder::TempFolder(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would be made directly under the root.
  std::string pattern = base != nullptr && *base != '\0' ? base : "/tmp";
  pattern += "/";
  pattern += tag;
  pattern += ".XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer, and path_ is
  // taken from that buffer afterwards.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  path_ = buffer.data();
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::MakeSubfolder(const std::string& name) const {
  const std::string folder = path_ + "/" + name;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A folder that already exists sets no error and is returned with its content, so each call
  // needs an unused name.
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(),
                 error.message().c_str());
    std::exit(2);
  }
  return folder;
}

std::unique_ptr<WorkloadFiles> MakeWorkloadFiles(const std::string& folder,
                                                 WorkloadSize size) {
  auto files = std::make_unique<WorkloadFiles>();
  files->workload = MakeWorkload(size);
  files->folder = folder;
  files->private_name = std::string(SizeName(size)) + "_private.json";
  files->shared_name = std::string(SizeName(size)) + "_shared.json";
  files->private_path = folder + "/" + files->private_name;
  files->shared_path = folder + "/" + files->shared_name;
  files->private_path_text = files->private_path;
  files->shared_path_text = files->shared_path;
  RewriteWorkloadFiles(*files);
  return files;
}

std::unique_ptr<WorkloadFiles> CopyWorkloadFiles(const WorkloadFiles& files,
                                                 const std::string& folder) {
  auto copy = std::make_unique<WorkloadFiles>(files);
  copy->folder = folder;
  copy->private_path = folder + "/" + copy->private_name;
  copy->shared_path = folder + "/" + copy->shared_name;
  // Assigned only after the new paths are set; the copied values still name the source folder.
  copy->private_path_text = copy->private_path;
  copy->shared_path_text = copy->shared_path;
  RewriteWorkloadFiles(*copy);
  return copy;
}

void RewriteWorkloadFiles(const WorkloadFiles& files) {
  if (!WriteWholeFile(files.private_path, files.workload.private_text) ||
      !WriteWholeFile(files.shared_path, files.workload.shared_text)) {
    std::fprintf(stderr, "cannot write the workload files in %s\n",
                 files.folder.c_str());
    std::exit(2);
  }
}

}  // namespace bench
}  // namespace tessel
