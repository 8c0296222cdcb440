#include "vault/vault_storage.hpp"

#include <system_error>

#include "main/data_paths.hpp"

namespace tarq::vault {

void wipe_identity() {
  try {
    std::error_code ignored;
    std::filesystem::remove(main::vault_path(), ignored);
    std::filesystem::remove(main::link_code_path(), ignored);
  } catch (...) {
    // No data directory: nothing to wipe.
  }
}

}  // namespace tarq::vault
