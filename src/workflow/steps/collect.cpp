/*
 * Lists the files of a folder into a run variable for later steps to use. The scan runs as
 * blocking work and yields a JSON array, which `run` stores under `output_var`; the step's own
 * result carries the count and the settings, not the list. A folder that does not exist gives an
 * empty array and a count of 0 rather than an error.
 */
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "util/blocking.hpp"
#include "util/json/record.hpp"
#include "util/log.hpp"
#include "workflow/steps/dir_scan.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/logger.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::workflow::steps {
namespace {

struct CollectParams {
  std::filesystem::path from_dir;
  std::string filter;
  bool recursive = false;
  std::string output_var;
};

class CollectStep : public Step {
 public:
  explicit CollectStep(CollectParams params) : params_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    auto scan = [this] { return scan_dir(params_.from_dir, params_.recursive, params_.filter); };
    auto files = co_await util::run_blocking(std::move(scan));
    // Taken now because the list is moved into the variable below.
    const auto count = files.size();
    // Throws for a path that has no text form, and does so before the variable is changed.
    const auto from_dir = platform::path_text_or_throw(params_.from_dir);
    kLog.info("collect scanned", {{"count", count},
                                  {"from_dir", from_dir},
                                  {"filter", params_.filter},
                                  {"output_var", params_.output_var}});
    // Replaces whatever an earlier step stored under the same name.
    context.vars[params_.output_var] = std::move(files);
    co_return nlohmann::json{{"count", count},
                             {"filter", params_.filter},
                             {"from_dir", from_dir},
                             {"output_var", params_.output_var}};
  }

 private:
  CollectParams params_;
};

}  // namespace

std::unique_ptr<Step> build_collect_step(const nlohmann::json& params) {
  CollectParams p;
  util::json::Record record("CollectParams");
  record.required("from_dir", p.from_dir);
  record.with_default("filter", p.filter, "*");
  record.with_default("recursive", p.recursive, false);
  record.with_default("output_var", p.output_var, "files");
  read_step_params("collect", record, params);
  // `p` is moved only after `read_step_params` has filled the fields bound above.
  return std::make_unique<CollectStep>(std::move(p));
}

}  // namespace tarq::workflow::steps
