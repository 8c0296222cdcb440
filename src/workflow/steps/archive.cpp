/*
 * Copies one file to a destination that may be given as a folder or as a full file path. The step
 * runs `archive_file` as blocking work, which checks the source, resolves the target through
 * `archive_destination`, prepares that target and then copies the contents. The result reports the
 * resolved target, which can differ from the configured destination.
 */
#include "workflow/steps/archive.hpp"

#include <system_error>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "util/blocking.hpp"
#include "util/json/record.hpp"
#include "workflow/steps/file_ops.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::workflow::steps {
namespace {
namespace fs = std::filesystem;

struct ArchiveParams {
  std::string source;
  std::string destination;
  bool overwrite = false;
};

// A trailing separator decides without touching the disk, so a folder that does not exist yet can
// be named that way. Otherwise a failed lookup counts as "not a folder".
bool names_a_folder(const std::string& destination) {
  if (destination.ends_with('\\') || destination.ends_with('/'))
    return true;
  std::error_code error;
  // `symlink_status` does not follow links, so a link to a folder is treated as a file path.
  return fs::is_directory(fs::symlink_status(destination, error));
}

class ArchiveStep : public Step {
 public:
  explicit ArchiveStep(ArchiveParams params) : params_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext&) override {
    // Captures `this`, so the step must stay alive until `run` has finished.
    auto archive = [this] {
      return archive_file(platform::path_from_text(params_.source), params_.destination,
                          params_.overwrite);
    };
    const auto archived = co_await util::run_blocking(std::move(archive));
    co_return nlohmann::json{{"bytes", archived.bytes},
                             {"destination", platform::path_text_or_throw(archived.destination)},
                             {"source", params_.source}};
  }

 private:
  ArchiveParams params_;
};

}  // namespace

fs::path archive_destination(const fs::path& source, const std::string& destination) {
  if (!names_a_folder(destination))
    return platform::path_from_text(destination);
  // A source path ending in a separator has no last component to reuse inside the folder. With
  // one, "/a/log.txt" and "/out/" give "/out/log.txt".
  if (!source.has_filename())
    throw Error("source " + platform::path_text_lossy(source) + " has no filename");
  return platform::path_from_text(destination) / source.filename();
}

ArchivedFile archive_file(const fs::path& source, const std::string& destination, bool overwrite) {
  std::error_code error;
  // Follows links, so a link to a folder is refused like the folder itself.
  const auto status = fs::status(source, error);
  if (error)
    throw Error({"stat source " + platform::path_text_lossy(source), error.message()});
  if (fs::is_directory(status)) {
    throw Error("archive source " + platform::path_text_lossy(source) + " is not a regular file");
  }
  const auto target = archive_destination(source, destination);
  // Comes after the source checks, so a source refused there leaves the destination untouched.
  prepare_destination(target, overwrite, "archive destination");
  const auto bytes = with_context(
      "copy " + platform::path_text_lossy(source) + " \u2192 " + platform::path_text_lossy(target),
      [&] { return copy_contents(source, target); });
  return {bytes, target};
}

std::unique_ptr<Step> build_archive_step(const nlohmann::json& params) {
  ArchiveParams p;
  util::json::Record record("ArchiveParams");
  record.required("source", p.source);
  record.required("destination", p.destination);
  record.with_default("overwrite", p.overwrite, false);
  read_step_params("archive", record, params);
  return std::make_unique<ArchiveStep>(std::move(p));
}

}  // namespace tarq::workflow::steps
