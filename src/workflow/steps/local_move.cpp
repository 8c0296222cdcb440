/*
 * Hands the shared transfer builder what is specific to moving: the operation for one file, the
 * message words and the record name.
 */
#include "workflow/steps/local_move.hpp"

#include "workflow/steps/file_ops.hpp"
#include "workflow/steps/local_transfer.hpp"

namespace tarq::workflow::steps {
namespace {

constexpr LocalTransferKind kLocalMove = {"local_move", "moved", "MoveParams", &move_one};

}  // namespace

std::unique_ptr<Step> build_local_move_step(const nlohmann::json& params) {
  return build_local_transfer_step(kLocalMove, params);
}

}  // namespace tarq::workflow::steps
