#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// What sets local_copy and local_move apart; everything else they share.
struct LocalTransferKind {
  std::string_view name;    // "local_copy": message prefix and parse context
  std::string_view done;    // "copied": summary key, default `output_var`, "0/N copied into"
  std::string_view record;  // "CopyParams"
  std::uint64_t (*transfer_one)(const std::filesystem::path& from, const std::filesystem::path& to,
                                bool overwrite);
};

// Reads the params (single-file `from`+`to` or batch `input_var`+`to_dir`), checks the
// mode and returns the step. Throws "parse <kind> params: …" or the mode check's message.
std::unique_ptr<Step> build_local_transfer_step(const LocalTransferKind& kind,
                                                const nlohmann::json& params);

}  // namespace tarq::workflow::steps
