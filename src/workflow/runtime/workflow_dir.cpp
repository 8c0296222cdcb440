#include "workflow/runtime/workflow_dir.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/error.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "workflow/workflow_writer.hpp"

namespace tarq::workflow::runtime {
namespace {

constexpr log::Logger kLog("tarq_agent::workflow::runtime");

// The entries of `dir`; throws "read_dir <dir>: …" when it cannot be listed, and a
// missing folder only when `missing_ok` is false.
std::vector<std::filesystem::path> list_json_files(const std::filesystem::path& dir,
                                                   bool missing_ok) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error == std::errc::no_such_file_or_directory && missing_ok)
    return {};
  if (error)
    throw Error(
        std::vector<std::string>{"read_dir " + platform::path_text_lossy(dir), error.message()});
  std::vector<std::filesystem::path> files;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (entries->path().extension() == ".json")
      files.push_back(entries->path());
  }
  if (error)
    throw Error(error.message());
  return files;
}

// A reader's message can quote the file's bytes: a log line takes a bounded part of it.
std::string bounded(std::string_view message) {
  constexpr std::size_t kMaxBytes = 512;
  if (message.size() <= kMaxBytes)
    return std::string(message);
  return std::string(message.substr(0, kMaxBytes)) + "… (" +
         std::to_string(message.size() - kMaxBytes) + " more bytes)";
}

}  // namespace

std::vector<WorkflowConfig> load_workflow_dir(const std::filesystem::path& dir) {
  // In file-name order, so that of two files declaring one id the same one wins at every
  // boot, whatever order the folder lists them in.
  auto paths = list_json_files(dir, true);
  std::sort(paths.begin(), paths.end());
  std::vector<WorkflowConfig> workflows;
  std::map<std::string, std::filesystem::path, std::less<>> first_file_of;
  for (const auto& path : paths) {
    std::string bytes;
    try {
      bytes = util::read_file(path, util::kMaxDocumentBytes);
    } catch (const std::exception& e) {
      kLog.warn("workflow file read failed",
                {{"path", platform::path_text_lossy(path)}, {"error", e.what()}});
      continue;
    }
    try {
      auto workflow = parse(bytes);
      const auto [first, inserted] = first_file_of.emplace(workflow.id, path);
      if (!inserted) {
        kLog.warn("workflow file skipped: its id is taken by an earlier file",
                  {{"path", platform::path_text_lossy(path)},
                   {"workflow_id", workflow.id},
                   {"kept", platform::path_text_lossy(first->second)}});
        continue;
      }
      workflows.push_back(std::move(workflow));
    } catch (const std::exception& e) {
      kLog.warn("workflow file parse failed",
                {{"path", platform::path_text_lossy(path)}, {"error", bounded(e.what())}});
    }
  }
  return workflows;
}

std::string cache_file_stem(std::string_view workflow_id) {
  std::string stem;
  for (const char c : workflow_id) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xc0) == 0x80)
      continue;  // the rest of a UTF-8 sequence whose first byte was replaced already
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || byte == '-';
    stem += kept ? c : '_';
  }
  return stem;
}

void persist_workflow_cache(const std::filesystem::path& dir,
                            const std::vector<WorkflowConfig>& workflows) {
  with_context("create_dir_all " + platform::path_text_lossy(dir),
               [&] { std::filesystem::create_directories(dir); });
  std::set<std::string, std::less<>> wanted;
  for (const auto& workflow : workflows)
    wanted.insert(cache_file_stem(workflow.id));
  for (const auto& path : list_json_files(dir, false)) {
    if (wanted.contains(platform::path_text_lossy(path.stem())))
      continue;
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
      kLog.warn("stale cache file removal failed",
                {{"path", platform::path_text_lossy(path)}, {"error", error.message()}});
    }
  }
  for (const auto& workflow : workflows) {
    const std::string bytes = with_context("serialize workflow `" + workflow.id + "`",
                                           [&] { return to_pretty_json(workflow); });
    const auto path = dir / (cache_file_stem(workflow.id) + ".json");
    // A temporary file in the same folder, synced and renamed over the old one.
    with_context("write " + platform::path_text_lossy(path),
                 [&] { util::write_file_atomically(path, bytes); });
  }
}

}  // namespace tarq::workflow::runtime
