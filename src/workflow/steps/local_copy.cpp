/*
 * Hands the shared transfer builder what is specific to copying: the operation for one file, the
 * message words and the record name.
 */
#include "workflow/steps/local_copy.hpp"

#include "workflow/steps/file_ops.hpp"
#include "workflow/steps/local_transfer.hpp"

namespace tarq::workflow::steps {
namespace {

constexpr LocalTransferKind kLocalCopy = {"local_copy", "copied", "CopyParams", &copy_one};

}  // namespace

std::unique_ptr<Step> build_local_copy_step(const nlohmann::json& params) {
  return build_local_transfer_step(kLocalCopy, params);
}

}  // namespace tarq::workflow::steps
