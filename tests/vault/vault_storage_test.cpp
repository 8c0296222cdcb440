/*
 * Tests where an agent's identity is stored and how it is found again: in the credential store
 * when the values fit, otherwise in an encrypted file bound to the machine. A fake store with the
 * real size limit and an on/off switch drives the fallback, and a temporary folder holds the file.
 * Each test saves and loads through newly built `VaultStorage` objects, so only the store and the
 * disk carry state between them. The last tests cover the machine identifier and the key derived
 * from it.
 */
#include "vault/vault_storage.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "base/error.hpp"
#include "crypto/vault_kdf/vault_kdf.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "vault/machine_key.hpp"

namespace tarq::vault {
namespace {

using test::TempDir;

// The Windows credential store as the vault sees it: values of at most 2560 bytes of
// UTF-16LE (the values here are ASCII, two bytes per character there).
class FakeCredentialStore final : public platform::CredentialStore {
 public:
  std::string read(std::string_view account) override {
    // Comes first in each operation, so a call is counted even when it then fails.
    touch();
    const auto found = entries.find(account);
    if (found == entries.end())
      throw Error("no matching entry found in secure storage");
    return found->second;
  }
  void write(std::string_view account, std::string_view value) override {
    touch();
    // Two bytes per character: 1280 characters are exactly 2560 bytes and pass, 1281 do not. The
    // check precedes the insertion, so a refused write leaves an older entry in place.
    if (value.size() * 2 > platform::kCredentialValueLimit)
      throw Error("value exceeds the limit of 2560 bytes");
    entries.insert_or_assign(std::string(account), std::string(value));
  }
  void remove(std::string_view account) override {
    touch();
    // Lookup by view works through the map's transparent comparator, but erasing by key needs a
    // real `std::string`.
    if (entries.erase(std::string(account)) == 0)
      throw Error("no matching entry found in secure storage");
  }

  std::map<std::string, std::string, std::less<>> entries;
  bool available = true;
  int calls = 0;

 private:
  void touch() {
    ++calls;
    if (!available)
      throw Error("credential store unavailable");
  }
};

// Log events written while it lives.
class CapturedLog {
 public:
  // Redirects the process-wide log into a temporary file, without colour so that plain substrings
  // can be searched for.
  CapturedLog() : file_(std::tmpfile()) {
    log::Options options;
    options.color = false;
    options.out = file_;
    log::install(options);
  }
  ~CapturedLog() {
    // The log must be pointed elsewhere before the file is closed, or a later event would be
    // written to a closed stream. This puts back the default options, not whatever was installed
    // before, so instances shouldn't be nested.
    log::install(log::Options{});
    std::fclose(file_);
  }
  std::string text() const {
    // Buffered events are flushed before going back to the start. Reading runs to the end of the
    // file, so later events are added after the existing ones.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, file_))
      out.append(buffer, n);
    return out;
  }

 private:
  std::FILE* file_;
};

// The size is the lever of these tests: it decides whether the encoded plaintext fits the
// credential store. The content cycles through a to z, so a truncated or shifted copy shows up in
// a comparison.
StoredIdentity identity_with(std::size_t plaintext_size) {
  StoredIdentity identity;
  identity.jwt = "eyJ.token.sig";
  identity.agent_id = "agent-7";
  identity.did = "did:tarq:agent-7";
  std::string plaintext(plaintext_size, '\0');
  for (std::size_t i = 0; i < plaintext_size; ++i)
    plaintext[i] = static_cast<char>('a' + i % 26);
  identity.vault_plaintext = crypto::SecretBytes(std::string_view(plaintext));
  return identity;
}

void expect_same(const StoredIdentity& a, const StoredIdentity& b) {
  EXPECT_EQ(a.jwt, b.jwt);
  EXPECT_EQ(a.agent_id, b.agent_id);
  EXPECT_EQ(a.did, b.did);
  EXPECT_EQ(a.vault_plaintext.view(), b.vault_plaintext.view());
}

class VaultStorageTest : public ::testing::Test {
 protected:
  // The fake store is shared, so tests can inspect its entries afterwards. The path and machine
  // callbacks read the fixture when called, so a changed `machine` takes effect; the fixture has
  // to outlive the storage.
  VaultStorage storage(bool file_only = false) {
    return VaultStorage(VaultStorage::Sources{
        .credentials = store,
        .file_only = file_only,
        .vault_path = [this] { return vault_file(); },
        .link_code_path = [this] { return dir / "TARQ" / "link-code.txt"; },
        .machine_identifier = [this] { return machine; },
    });
  }
  std::filesystem::path vault_file() const { return dir / "TARQ" / "vault.enc"; }

  // Writes vault.enc holding `json` under this machine's key.
  void write_vault_json(std::string_view json) {
    const auto key = machine_key(machine);
    const auto ciphertext = crypto::vault_kdf::vault_encrypt(
        crypto::vault_kdf::VaultKey(key.data(), key.size()),
        {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    util::write_file_atomically(
        vault_file(), {reinterpret_cast<const char*>(ciphertext.data()), ciphertext.size()});
  }
  // Decrypts the file without going through `VaultStorage::load`, so the stored layout is checked
  // independently of the code that reads it.
  std::string read_vault_json() {
    const auto ciphertext = util::read_file(vault_file());
    const auto key = machine_key(machine);
    // The copy is made while the temporary returned by the decryption still exists; a kept view
    // would dangle.
    return std::string(
        crypto::vault_kdf::vault_decrypt(
            crypto::vault_kdf::VaultKey(key.data(), key.size()),
            {reinterpret_cast<const std::uint8_t*>(ciphertext.data()), ciphertext.size()})
            .view());
  }

  TempDir dir;
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  std::string machine = "3f1c0d2e4b5a69788796a5b4c3d2e1f0";
};

// Having nothing stored is not an error in either mode; callers tell it from a real identity by
// `present()`.
TEST_F(VaultStorageTest, NothingStoredLoadsFourEmptyFields) {
  for (bool file_only : {false, true}) {
    const auto identity = storage(file_only).load();
    EXPECT_TRUE(identity.jwt.empty() && identity.agent_id.empty() && identity.did.empty() &&
                identity.vault_plaintext.empty());
    EXPECT_FALSE(identity.present());
  }
}

TEST_F(VaultStorageTest, FileBackendNeverTouchesTheCredentialStore) {
  const auto identity = identity_with(100);
  storage(true).save(identity);
  expect_same(storage(true).load(), identity);
  // Counting calls also catches attempts that would have been tried and swallowed.
  EXPECT_EQ(store->calls, 0);
  EXPECT_TRUE(std::filesystem::exists(vault_file()));
}

TEST(VaultBackend, OnlyTheExactWordFileSelectsTheFileVault) {
  EXPECT_TRUE(selects_file_backend("file"));
  // No case folding and no trimming: a near miss selects the credential store, not the file.
  for (const char* other : {"File", "FILE", "file ", " file", "", "keyring"})
    EXPECT_FALSE(selects_file_backend(other)) << other;
  EXPECT_FALSE(selects_file_backend(std::nullopt));
}

TEST_F(VaultStorageTest, SmallVaultLivesInTheCredentialStore) {
  // 960 bytes are 1280 base64 characters: exactly the store's 2560-byte limit.
  const auto identity = identity_with(960);
  storage().save(identity);
  EXPECT_EQ(store->entries.at("jwt"), identity.jwt);
  // The store uses `agentId` while the file uses `agent_id`; both spellings are part of the stored
  // format, and renaming one would orphan saved identities.
  EXPECT_EQ(store->entries.at("agentId"), identity.agent_id);
  EXPECT_EQ(store->entries.at("did"), identity.did);
  EXPECT_EQ(store->entries.at("vault_plaintext"),
            util::base64_encode(identity.vault_plaintext.view()));
  EXPECT_FALSE(std::filesystem::exists(vault_file()));
  expect_same(storage().load(), identity);
}

TEST_F(VaultStorageTest, VaultPastTheStoreLimitFallsBackToTheFile) {
  // 961 bytes encode to 321 groups of four, 1284 characters or 2568 bytes, just past the limit.
  const auto identity = identity_with(961);
  // Has to exist before the save, whose fallback messages it collects.
  const CapturedLog log;
  storage().save(identity);
  // The writes before the failing one stay in the store.
  EXPECT_EQ(store->entries.count("jwt"), 1u);
  EXPECT_EQ(store->entries.count("agentId"), 1u);
  EXPECT_EQ(store->entries.count("did"), 1u);
  EXPECT_EQ(store->entries.count("vault_plaintext"), 0u);
  const auto text = log.text();
  EXPECT_NE(text.find("keyring unavailable — falling back to encrypted file vault"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("keyring write: value exceeds the limit of 2560 bytes"), std::string::npos)
      << text;
  EXPECT_NE(text.find("wrote encrypted file vault"), std::string::npos) << text;
  // The file holds all four fields, in their order.
  EXPECT_EQ(read_vault_json(),
            "{\"jwt\":\"eyJ.token.sig\",\"agent_id\":\"agent-7\",\"did\":"
            "\"did:tarq:agent-7\",\"vault_b64\":\"" +
                util::base64_encode(identity.vault_plaintext.view()) + "\"}");
  // Token in the store without key material: the whole record comes from the file.
  expect_same(storage().load(), identity);
}

TEST_F(VaultStorageTest, UnavailableStoreUsesTheFileBothWays) {
  // Saving and loading both fail over to the file, so the identity survives without any store.
  store->available = false;
  const auto identity = identity_with(10);
  storage().save(identity);
  expect_same(storage().load(), identity);
}

TEST_F(VaultStorageTest, TokenWithEmptyVaultPlaintextReadsTheFile) {
  const auto on_file = identity_with(50);
  storage(true).save(on_file);
  // The token alone does not make the store's record usable. Without key material the file
  // supplies all four fields, and the stale values are not mixed in.
  store->entries = {{"jwt", "stale"}, {"agentId", "other"}, {"did", "x"}, {"vault_plaintext", ""}};
  expect_same(storage().load(), on_file);
}

TEST_F(VaultStorageTest, FileVaultWithBadBase64LoadsWithoutKeyMaterial) {
  // `Zg=` lacks one padding character and cannot be decoded. The text fields still load, but
  // without key material the identity does not count as present. The unknown `extra` member is
  // ignored.
  write_vault_json(R"({"jwt":"t","agent_id":"a","did":"d","vault_b64":"Zg=","extra":[1]})");
  const auto identity = storage(true).load();
  EXPECT_EQ(identity.jwt, "t");
  EXPECT_EQ(identity.agent_id, "a");
  EXPECT_EQ(identity.did, "d");
  EXPECT_TRUE(identity.vault_plaintext.empty());
  EXPECT_FALSE(identity.present());
}

TEST_F(VaultStorageTest, FileVaultErrorsReachTheCaller) {
  // A missing field is an error, unlike undecodable key material, which merely loads as empty.
  write_vault_json(R"({"jwt":"t","agent_id":"a","vault_b64":""})");
  try {
    storage(true).load();
    FAIL() << "loaded a vault without `did`";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("missing field `did`"), std::string::npos) << e.what();
  }

  storage(true).save(identity_with(10));
  // Changed only after the save, so the file is encrypted under the old identifier and the load
  // derives a different key.
  machine = "another-machine";
  try {
    storage(true).load();
    FAIL() << "opened a vault of another machine";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "file vault decrypt (machine-id changed?): vault decrypt failed: Error");
  }
}

TEST_F(VaultStorageTest, EverySaveWritesAFreshFile) {
  const auto identity = identity_with(10);
  storage(true).save(identity);
  const auto first = util::read_file(vault_file());
  storage(true).save(identity);
  const auto second = util::read_file(vault_file());
  // The same identity encrypted twice must give different bytes of the same length, so the
  // encryption may not be deterministic.
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), second.size());
}

TEST_F(VaultStorageTest, WipeRemovesEverythingAndNeverFails) {
  // Both places are filled on purpose: a small identity saved to the store writes no file. The
  // store-backed storage then has to clear the file and the link code as well.
  storage().save(identity_with(10));
  storage(true).save(identity_with(10));
  test::write_text(dir / "TARQ" / "link-code.txt", "ABCD-1234");
  storage().wipe();
  EXPECT_TRUE(store->entries.empty());
  EXPECT_FALSE(std::filesystem::exists(vault_file()));
  EXPECT_FALSE(std::filesystem::exists(dir / "TARQ" / "link-code.txt"));

  storage().wipe();  // nothing stored
  store->available = false;
  storage().wipe();  // no store
  VaultStorage no_data_dir(VaultStorage::Sources{
      .credentials = store,
      .vault_path = []() -> std::filesystem::path { throw Error("no local data dir"); },
      .link_code_path = []() -> std::filesystem::path { throw Error("no local data dir"); },
      .machine_identifier = [] { return std::string("m"); },
  });
  // The store is still unavailable here and both path callbacks throw, so each step of the wipe
  // fails at once. An exception getting out would fail the test.
  no_data_dir.wipe();
}

TEST(MachineKey, IdentifierSourcesInOrder) {
  TempDir dir;
  const std::filesystem::path missing = dir / "missing";
  const std::filesystem::path first = dir / "machine-id";
  const std::filesystem::path second = dir / "dbus-machine-id";
  test::write_text(second, "  dbus-id\n");
  const std::vector<std::filesystem::path> both = {first, second};
  // The first file that exists wins, and its text comes back untrimmed. Creating `first`
  // afterwards makes it take over from `second`; the host name counts only when no file is found,
  // and without one a 13-character fallback is returned.
  EXPECT_EQ(machine_identifier(both, "HOST"), "  dbus-id\n");
  test::write_text(first, "etc-id\n");
  EXPECT_EQ(machine_identifier(both, "HOST"), "etc-id\n");
  const std::vector<std::filesystem::path> none = {missing};
  EXPECT_EQ(machine_identifier(none, "HOST"), "HOST");
  EXPECT_EQ(machine_identifier(none, std::nullopt).size(), 13u);
}

TEST(MachineKey, TrimmedIdentifierGivesTheKey) {
  // Trimming happens here rather than in `machine_identifier`, so a trailing newline in the
  // identifier file does not change the key.
  EXPECT_EQ(machine_key("etc-id"), machine_key(" \tetc-id\r\n"));
  EXPECT_EQ(machine_key("etc-id").size(), 32u);
  EXPECT_FALSE(machine_key("etc-id") == machine_key("etc-ie"));
}

}  // namespace
}  // namespace tarq::vault
