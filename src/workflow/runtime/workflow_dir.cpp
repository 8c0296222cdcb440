#include "workflow/runtime/workflow_dir.hpp"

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
    throw Error(std::vector<std::string>{"read_dir " + dir.string(), error.message()});
  std::vector<std::filesystem::path> files;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (entries->path().extension() == ".json")
      files.push_back(entries->path());
  }
  if (error)
    throw Error(error.message());
  return files;
}

}  // namespace

std::vector<WorkflowConfig> load_workflow_dir(const std::filesystem::path& dir) {
  std::vector<WorkflowConfig> workflows;
  for (const auto& path : list_json_files(dir, true)) {
    std::string bytes;
    try {
      bytes = util::read_file(path);
    } catch (const std::exception& e) {
      kLog.warn("workflow file read failed", {{"path", path.string()}, {"error", e.what()}});
      continue;
    }
    try {
      workflows.push_back(parse(bytes));
    } catch (const std::exception& e) {
      kLog.warn("workflow file parse failed", {{"path", path.string()}, {"error", e.what()}});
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
  with_context("create_dir_all " + dir.string(), [&] { std::filesystem::create_directories(dir); });
  std::set<std::string, std::less<>> wanted;
  for (const auto& workflow : workflows)
    wanted.insert(cache_file_stem(workflow.id));
  for (const auto& path : list_json_files(dir, false)) {
    if (wanted.contains(path.stem().string()))
      continue;
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
      kLog.warn("stale cache file removal failed",
                {{"path", path.string()}, {"error", error.message()}});
    }
  }
  for (const auto& workflow : workflows) {
    const std::string bytes = with_context("serialize workflow `" + workflow.id + "`",
                                           [&] { return to_pretty_json(workflow); });
    const auto path = dir / (cache_file_stem(workflow.id) + ".json");
    // A temporary file in the same folder, synced and renamed over the old one.
    with_context("write " + path.string(), [&] { util::write_file_atomically(path, bytes); });
  }
}

}  // namespace tarq::workflow::runtime
