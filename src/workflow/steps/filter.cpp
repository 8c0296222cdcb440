#include "workflow/steps/filter.hpp"

#include <chrono>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "util/json/record.hpp"
#include "util/name_filter.hpp"
#include "util/unix_time.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::workflow::steps {
namespace {

struct FilterParams {
  std::string input_var;
  std::optional<std::string> output_var;
  FileConditions conditions;
};

// A member holding a non-negative integer, or nullopt.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& entry, const char* name) {
  const auto found = entry.find(name);
  if (found == entry.end())
    return std::nullopt;
  if (found->is_number_unsigned())
    return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

// The text the name condition looks at: `path`, else `name`.
const std::string* name_source(const nlohmann::json& entry) {
  for (const char* member : {"path", "name"}) {
    const auto found = entry.find(member);
    if (found != entry.end() && found->is_string())
      return found->get_ptr<const std::string*>();
  }
  return nullptr;
}

class FilterStep : public Step {
 public:
  explicit FilterStep(FilterParams params) : params_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    const auto input = context.vars.find(params_.input_var);
    if (input == context.vars.end() || !input->second.is_array()) {
      throw Error("filter: input_var `" + params_.input_var + "` is missing or not an array");
    }
    const auto now_ms = util::unix_now_ms();
    auto kept = nlohmann::json::array();
    for (const auto& entry : input->second) {
      if (keeps_file_entry(entry, params_.conditions, now_ms))
        kept.push_back(entry);
    }
    const auto initial = input->second.size();
    const auto kept_count = kept.size();
    const auto& output_var = params_.output_var.value_or(params_.input_var);
    context.vars[output_var] = std::move(kept);
    co_return nlohmann::json{{"initial", initial},
                             {"input_var", params_.input_var},
                             {"kept", kept_count},
                             {"output_var", output_var},
                             {"removed", initial - kept_count}};
  }

 private:
  FilterParams params_;
};

}  // namespace

bool keeps_file_entry(const nlohmann::json& entry, const FileConditions& conditions,
                      std::uint64_t now_ms) {
  const bool has_condition =
      conditions.min_size || conditions.max_size || conditions.name_glob || conditions.max_age_ms;
  if (!has_condition)
    return true;
  if (!entry.is_object())
    return false;
  if (conditions.min_size || conditions.max_size) {
    const auto size = unsigned_member(entry, "size");
    if (!size)
      return false;
    if (conditions.min_size && *size < *conditions.min_size)
      return false;
    if (conditions.max_size && *size > *conditions.max_size)
      return false;
  }
  if (conditions.name_glob) {
    const auto* text = name_source(entry);
    if (!text || !util::matches_name_filter(platform::path_from_text(*text), *conditions.name_glob))
      return false;
  }
  if (conditions.max_age_ms) {
    const auto mtime_ms = unsigned_member(entry, "mtime_ms");
    if (!mtime_ms)
      return false;
    const auto age = now_ms > *mtime_ms ? now_ms - *mtime_ms : 0;
    if (age > *conditions.max_age_ms)
      return false;
  }
  return true;
}

std::unique_ptr<Step> build_filter_step(const nlohmann::json& params) {
  FilterParams p;
  util::json::Record record("FilterParams");
  record.with_default("input_var", p.input_var, "files");
  record.optional("output_var", p.output_var);
  record.optional("min_size", p.conditions.min_size);
  record.optional("max_size", p.conditions.max_size);
  record.optional("name_glob", p.conditions.name_glob);
  record.optional("max_age_ms", p.conditions.max_age_ms);
  read_step_params("filter", record, params);
  return std::make_unique<FilterStep>(std::move(p));
}

}  // namespace tarq::workflow::steps
