/*
 * Keeps the device's identity in the credential store or, when that is disabled or fails, in an
 * encrypted JSON file. Loading tries the store first and turns to the file when the token cannot
 * be read or the key material is missing; saving falls back the same way after a failed write. The
 * file's key is derived from the machine identifier at each read and write. Wiping clears both
 * places, whichever one is in use. Buffers that hold the token or key material in clear are
 * overwritten once they have served.
 */
#include "vault/vault_storage.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "crypto/vault_kdf/vault_kdf.hpp"
#include "platform/environment_variable.hpp"
#include "platform/path_text.hpp"
#include "settings/data_paths.hpp"
#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/json/record.hpp"
#include "util/json_string.hpp"
#include "util/log.hpp"
#include "vault/machine_key.hpp"

namespace tarq::vault {
namespace {

constexpr log::Logger kLog("tarq_agent::vault");

constexpr char kService[] = "tarq-agent";
// The names that load and save use; an account missing from this list would survive a wipe.
constexpr const char* kAccounts[] = {"jwt", "agentId", "did", "vault_plaintext"};

// A vault.enc is a few KiB; anything far larger is not ours.
constexpr std::size_t kMaxVaultFileBytes = 16 * 1024 * 1024;

// vault.enc's plaintext; its members are written in this order.
struct FileVault {
  std::string jwt;
  std::string agent_id;
  std::string did;
  std::string vault_b64;

  // Runs during unwinding too, so the token and the encoded key material are also overwritten when
  // an exception ends the use of the record.
  ~FileVault() {
    crypto::wipe(jwt);
    crypto::wipe(vault_b64);
  }
};

// These four names have to match the ones write_file_vault puts into its JSON by hand; a rename on
// one side alone makes stored vaults unreadable.
void read_json(const util::json::Node& node, FileVault& out) {
  util::json::Record record("FileVault");
  record.required("jwt", out.jwt);
  record.required("agent_id", out.agent_id);
  record.required("did", out.did);
  record.required("vault_b64", out.vault_b64);
  record.read(node);
}

// The bytes of standard base64 text, kept in a wiped buffer; empty when the text is not
// canonical base64.
crypto::SecretBytes decode_secret(std::string_view text) {
  auto decoded = util::base64_decode(text);
  if (!decoded)
    return {};
  crypto::SecretBytes secret(*decoded);
  crypto::wipe(*decoded);
  return secret;
}

std::string credential_read(platform::CredentialStore& store, std::string_view account) {
  return with_context("keyring read", [&] { return store.read(account); });
}

void credential_write(platform::CredentialStore& store, std::string_view account,
                      std::string_view value) {
  with_context("keyring write", [&] { store.write(account, value); });
}

// The read of an account that may fail without consequence: empty then.
std::string credential_read_or_empty(platform::CredentialStore& store, std::string_view account) {
  try {
    return credential_read(store, account);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

VaultStorage VaultStorage::system() {
  // The paths and the machine identifier are passed as functions and resolved at use. A missing
  // data directory therefore does not matter while the credential store alone serves load and
  // save.
  return VaultStorage(Sources{
      .credentials = platform::system_credential_store(kService),
      .file_only = selects_file_backend(platform::environment_variable("TARQ_VAULT_BACKEND")),
      .vault_path = settings::vault_path,
      .link_code_path = settings::link_code_path,
      .machine_identifier = system_machine_identifier,
  });
}

StoredIdentity VaultStorage::load() const {
  if (sources_.file_only)
    return read_file_vault();
  auto& store = *sources_.credentials;
  StoredIdentity identity;
  // The token decides: if it cannot be read, the store is given up as a whole. Failures of the
  // later reads only leave fields empty, and without key material present() is false, which leads
  // to the file as well.
  try {
    identity.jwt = credential_read(store, "jwt");
  } catch (const std::exception&) {
    return read_file_vault();
  }
  identity.agent_id = credential_read_or_empty(store, "agentId");
  identity.did = credential_read_or_empty(store, "did");
  std::string encoded = credential_read_or_empty(store, "vault_plaintext");
  identity.vault_plaintext = decode_secret(encoded);
  crypto::wipe(encoded);
  // A token without key material is what a credential-store write that failed part-way
  // leaves behind; the file vault then holds the whole record.
  if (identity.present())
    return identity;
  crypto::wipe(identity.jwt);
  return read_file_vault();
}

void VaultStorage::save(const StoredIdentity& identity) const {
  if (sources_.file_only) {
    write_file_vault(identity);
    return;
  }
  // Entries are written one by one and not rolled back. If the third write fails, the first two
  // stay in the store while the complete record goes to the file below.
  try {
    auto& store = *sources_.credentials;
    credential_write(store, "jwt", identity.jwt);
    credential_write(store, "agentId", identity.agent_id);
    credential_write(store, "did", identity.did);
    std::string encoded = util::base64_encode(identity.vault_plaintext.span());
    // The encoded key material is wiped on the failure path too, before the outer handler starts
    // the fallback.
    try {
      credential_write(store, "vault_plaintext", encoded);
    } catch (...) {
      crypto::wipe(encoded);
      throw;
    }
    crypto::wipe(encoded);
    return;
  } catch (const std::exception&) {
    kLog.info("keyring unavailable — falling back to encrypted file vault",
              {{"err", error_text(std::current_exception())}});
  }
  write_file_vault(identity);
}

void VaultStorage::wipe() const {
  // The store is cleared even when only the file vault is selected, since an earlier run may have
  // used it.
  for (const char* account : kAccounts) {
    try {
      sources_.credentials->remove(account);
    } catch (...) {
      // No entry, or no store: nothing to delete.
    }
  }
  std::optional<Error> failure;
  for (const auto& path_of : {sources_.vault_path, sources_.link_code_path}) {
    std::filesystem::path path;
    try {
      path = path_of();
    } catch (...) {
      return;  // No data directory: nothing to delete.
    }
    // With an error code, remove does not throw for filesystem errors, and a file that is already
    // missing is no error. A failure on the first path is held back so that the second is still
    // tried.
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && !failure)
      failure = Error(
          std::vector<std::string>{"remove " + platform::path_text_lossy(path), error.message()});
  }
  // A file left behind would keep the identity that the caller believes gone.
  if (failure)
    throw *failure;
}

StoredIdentity VaultStorage::read_file_vault() const {
  const auto path = sources_.vault_path();
  std::error_code ec;
  // Only a definite absence counts as nothing stored. When the check itself fails, the read below
  // goes ahead, so that the trouble is not mistaken for an unlinked device.
  if (!std::filesystem::exists(path, ec) && !ec)
    return {};
  std::string ciphertext = util::read_file(path, kMaxVaultFileBytes);
  // The key comes from the identifier as it is now. If that changed since the file was written,
  // the key differs and decryption fails, hence the hint in the context text.
  const auto key = machine_key(sources_.machine_identifier());
  const auto plaintext = with_context("file vault decrypt (machine-id changed?)", [&] {
    return crypto::vault_kdf::vault_decrypt(
        crypto::vault_kdf::VaultKey(key.data(), key.size()),
        {reinterpret_cast<const std::uint8_t*>(ciphertext.data()), ciphertext.size()});
  });
  const auto record = util::json::read_text<FileVault>(plaintext.view());
  StoredIdentity identity;
  identity.jwt = record.jwt;
  identity.agent_id = record.agent_id;
  identity.did = record.did;
  // Undecodable key material counts as absent: the device links anew.
  identity.vault_plaintext = decode_secret(record.vault_b64);
  return identity;
}

void VaultStorage::write_file_vault(const StoredIdentity& identity) const {
  const auto path = sources_.vault_path();
  std::string json = "{\"jwt\":";
  util::append_json_string(json, identity.jwt);
  json += ",\"agent_id\":";
  util::append_json_string(json, identity.agent_id);
  json += ",\"did\":";
  util::append_json_string(json, identity.did);
  // The base64 text is put between quotes without escaping, since its alphabet has neither a quote
  // nor a backslash; the other fields can hold such characters and go through append_json_string.
  json += ",\"vault_b64\":\"";
  std::string encoded = util::base64_encode(identity.vault_plaintext.span());
  json += encoded;
  json += "\"}";
  crypto::wipe(encoded);
  const crypto::SecretBytes plaintext(json);
  crypto::wipe(json);

  const auto key = machine_key(sources_.machine_identifier());
  const auto ciphertext = crypto::vault_kdf::vault_encrypt(
      crypto::vault_kdf::VaultKey(key.data(), key.size()), plaintext.span());
  util::write_file_atomically(
      path, {reinterpret_cast<const char*>(ciphertext.data()), ciphertext.size()});
  kLog.info("wrote encrypted file vault", {{"path", platform::path_text_lossy(path)}});
}

bool selects_file_backend(const std::optional<std::string>& backend_variable) {
  // An unset variable compares unequal to the text, so the credential store stays in use.
  return backend_variable == "file";
}

// This function and the two below build a new storage per call, so the backend variable is read
// again each time.
StoredIdentity load_identity() {
  return VaultStorage::system().load();
}

void save_identity(const StoredIdentity& identity) {
  VaultStorage::system().save(identity);
}

void wipe_identity() {
  VaultStorage::system().wipe();
}

}  // namespace tarq::vault
