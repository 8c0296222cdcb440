#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"
#include "vault/stored_identity.hpp"

namespace tarq::vault {

// The two homes of the identity: the credential store (preferred) and the encrypted file
// vault vault.enc under a key bound to the machine identifier.
class VaultStorage {
 public:
  struct Sources {
    std::shared_ptr<platform::CredentialStore> credentials;
    // Only the file vault is used (`TARQ_VAULT_BACKEND` is exactly "file").
    bool file_only = false;
    // Each throws `Error("no local data dir")` when there is no data directory.
    std::function<std::filesystem::path()> vault_path;
    std::function<std::filesystem::path()> link_code_path;
    std::function<std::string()> machine_identifier;
  };

  explicit VaultStorage(Sources sources) : sources_(std::move(sources)) {}

  // The storage of this user and machine, as the environment selects it.
  static VaultStorage system();

  // The identity, all fields empty when nothing is stored. Credential-store failures lead
  // to the file vault; file-vault failures are thrown.
  StoredIdentity load() const;
  // Writes the credential store, or the file vault when that is selected or a
  // credential-store write fails (logged).
  void save(const StoredIdentity& identity) const;
  // Deletes the credential-store entries, vault.enc and link-code.txt. Missing entries and
  // files, no store and no data directory are fine; a file that exists and cannot be
  // removed fails with "remove <path>" (the rest is still removed).
  void wipe() const;

 private:
  StoredIdentity read_file_vault() const;
  void write_file_vault(const StoredIdentity& identity) const;

  Sources sources_;
};

// True for the value of `TARQ_VAULT_BACKEND` that selects the file vault alone: exactly
// "file".
bool selects_file_backend(const std::optional<std::string>& backend_variable);

StoredIdentity load_identity();
void save_identity(const StoredIdentity& identity);
void wipe_identity();

}  // namespace tarq::vault
