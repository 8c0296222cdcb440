#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// The encrypt kind: seals every file of a file list to one P-384 public key and writes
// each sealed copy into `output_dir` as its name + ".pqc". Throws `Error` for params that
// do not read or a key that is not 97 bytes of hexadecimal text.
std::unique_ptr<Step> build_encrypt_step(const nlohmann::json& params);

}  // namespace tarq::workflow::steps
