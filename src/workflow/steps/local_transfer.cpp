// The local_copy and local_move kinds: one transfer, told apart by what is done to each
// file and the words that name it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/file_name.hpp"
#include "platform/path_text.hpp"
#include "util/blocking.hpp"
#include "util/json/record.hpp"
#include "workflow/steps/file_ops.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::workflow::steps {
namespace {
namespace fs = std::filesystem;

// Everything that differs between the two kinds; the step and the param checks contain no branch
// on which kind they serve.
struct LocalTransferKind {
  std::string_view name;    // "local_copy": message prefix and parse context
  std::string_view done;    // "copied": summary key, default `output_var`, "0/N copied into"
  std::string_view record;  // "CopyParams"
  // Returns the byte count reported as `bytes`; a failure is an exception, which ends a
  // single-file run but becomes a result entry in a batch.
  std::uint64_t (*transfer_one)(const fs::path& from, const fs::path& to, bool overwrite);
};

constexpr LocalTransferKind kLocalCopy = {"local_copy", "copied", "CopyParams", &copy_one};
constexpr LocalTransferKind kLocalMove = {"local_move", "moved", "MoveParams", &move_one};

// Optional fields keep "not given" apart from an empty string; `check_mode` tests only whether
// they are present.
struct TransferParams {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> input_var;
  std::optional<std::string> to_dir;
  bool overwrite = false;
  std::string output_var;
};

nlohmann::json success_entry(std::uint64_t bytes, const std::string& from, const std::string& to) {
  return {{"bytes", bytes}, {"from", from}, {"ok", true}, {"to", to}};
}

// Has no `to` or `bytes`, so readers of the list should look at `ok` first.
nlohmann::json failure_entry(const std::string& error, const std::string& from) {
  return {{"error", error}, {"from", from}, {"ok", false}};
}

// Runs in one of two modes fixed by the params. Both put a list of per-file entries into
// `output_var`, but their return values differ: single-file mode returns that list, batch mode a
// summary of counts.
class LocalTransferStep : public Step {
 public:
  LocalTransferStep(const LocalTransferKind& kind, TransferParams params)
      : kind_(kind), params_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    // `check_mode` has already made sure that `from` comes with `to`, and that without it both
    // batch fields are set, so the optionals are dereferenced below without further tests.
    if (params_.from)
      co_return co_await run_single(context);
    co_return co_await run_batch(context);
  }

 private:
  std::string prefix() const { return std::string(kind_.name) + ": "; }

  boost::asio::awaitable<StepResult> run_single(RunContext& context) {
    // The file work goes through `run_blocking` to keep it off the coroutine's own path. Capturing
    // `this` requires the step to outlive the await.
    auto transfer = [this] {
      return kind_.transfer_one(platform::path_from_text(*params_.from),
                                platform::path_from_text(*params_.to), params_.overwrite);
    };
    // An exception here leaves `output_var` untouched and fails the attempt.
    const auto bytes = co_await util::run_blocking(std::move(transfer));
    // A one-element array, so that later steps read the variable the same way as after a batch.
    auto results = nlohmann::json::array({success_entry(bytes, *params_.from, *params_.to)});
    context.vars[params_.output_var] = results;
    co_return results;
  }

  boost::asio::awaitable<StepResult> run_batch(RunContext& context) {
    const fs::path to_dir = platform::path_from_text(*params_.to_dir);
    // Capturing `to_dir` by reference works because it lives in the coroutine frame, which stays
    // alive across the await below.
    auto create = [&to_dir] {
      with_context("create to_dir " + platform::path_text_lossy(to_dir),
                   [&] { create_folders(to_dir); });
    };
    co_await util::run_blocking(std::move(create));

    // Looked up only after the folder is created, so a missing or non-array variable fails with
    // `to_dir` already in place.
    const auto input = context.vars.find(*params_.input_var);
    if (input == context.vars.end() || !input->second.is_array()) {
      throw Error(prefix() + "input_var `" + *params_.input_var + "` missing or not an array");
    }
    const auto entries = input->second;  // the list may be replaced by our own output
    auto results = nlohmann::json::array();
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    for (const auto& entry : entries) {
      const auto path = entry.find("path");
      // A malformed entry throws and ends the whole batch, unlike a failed transfer, which is
      // recorded and passed over.
      if (!entry.is_object() || path == entry.end() || !path->is_string()) {
        throw Error(prefix() + "entry missing `path`: " + entry.dump());
      }
      // Refers into `entries`, the local copy, and so stays valid across the await even if the run
      // variables change.
      const auto& from = path->get_ref<const std::string&>();
      const auto name = platform::file_name_text(platform::path_from_text(from));
      if (!name)
        throw Error(prefix() + "source `" + from + "` has no filename");
      // Only the file name is carried over, so `a/x.txt` and `b/x.txt` get the same target;
      // `overwrite` is passed on to the transfer for such cases.
      const fs::path to_path = to_dir / platform::path_from_text(*name);
      const auto to = platform::path_text_lossy(to_path);
      auto transfer = [this, &from, &to_path] {
        return kind_.transfer_one(platform::path_from_text(from), to_path, params_.overwrite);
      };
      // Files are transferred one after another, and one failure does not stop the rest. The await
      // stays inside the `try` so that exceptions from the blocking work are caught here.
      try {
        const auto bytes = co_await util::run_blocking(std::move(transfer));
        results.push_back(success_entry(bytes, from, to));
        ++done;
      } catch (const std::exception&) {
        results.push_back(failure_entry(error_text(std::current_exception()), from));
        ++failed;
      }
    }
    const auto total = entries.size();
    // Written before the check below, so the failure entries can be read even when the step
    // throws.
    context.vars[params_.output_var] = std::move(results);
    // Partial success counts as success. With three entries that all fail, local_copy throws
    // "local_copy: 0/3 copied into …"; with one success it returns copied 1, failed 2, total 3. An
    // empty list succeeds with zero counts.
    if (total > 0 && done == 0) {
      throw Error(prefix() + "0/" + std::to_string(total) + " " + std::string(kind_.done) +
                  " into " + *params_.to_dir);
    }
    co_return nlohmann::json{{std::string(kind_.done), done},
                             {"failed", failed},
                             {"output_var", params_.output_var},
                             {"to_dir", *params_.to_dir},
                             {"total", total}};
  }

  // Held by reference, so the kind must outlive the step; the constants above have static storage.
  const LocalTransferKind& kind_;
  TransferParams params_;
};

// The order of the tests matters: once mixed modes are ruled out, each later message can speak of
// one mode. `from` with `to_dir` gives "not both", `from` alone asks for `from` and `to`, and no
// field at all reaches the last message.
void check_mode(const LocalTransferKind& kind, const TransferParams& p) {
  const std::string name(kind.name);
  const bool single_any = p.from || p.to;
  const bool batch_any = p.input_var || p.to_dir;
  if (single_any && batch_any) {
    throw Error(name + ": choose single-file (from+to) OR batch (input_var+to_dir), not both");
  }
  if (single_any && !(p.from && p.to)) {
    throw Error(name + ": single-file mode requires both `from` and `to`");
  }
  if (batch_any && !(p.input_var && p.to_dir)) {
    throw Error(name + ": batch mode requires both `input_var` and `to_dir`");
  }
  if (!single_any && !batch_any) {
    throw Error(name + ": must set either `from`+`to` or `input_var`+`to_dir`");
  }
}

// Single-file (`from`+`to`) or batch (`input_var`+`to_dir`) params, checked for one mode.
std::unique_ptr<Step> build_local_transfer_step(const LocalTransferKind& kind,
                                                const nlohmann::json& params) {
  TransferParams p;
  util::json::Record record(std::string(kind.record));
  record.optional("from", p.from);
  record.optional("to", p.to);
  record.optional("input_var", p.input_var);
  record.optional("to_dir", p.to_dir);
  record.with_default("overwrite", p.overwrite, false);
  // The default comes from the kind, so a copy without `output_var` writes to `copied` and a move
  // to `moved`.
  record.with_default("output_var", p.output_var, std::string(kind.done));
  read_step_params(kind.name, record, params);
  check_mode(kind, p);
  return std::make_unique<LocalTransferStep>(kind, std::move(p));
}

}  // namespace

std::unique_ptr<Step> build_local_copy_step(const nlohmann::json& params) {
  return build_local_transfer_step(kLocalCopy, params);
}

std::unique_ptr<Step> build_local_move_step(const nlohmann::json& params) {
  return build_local_transfer_step(kLocalMove, params);
}

}  // namespace tarq::workflow::steps
