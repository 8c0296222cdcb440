/*
 * Derives the file vault's key from text that identifies the machine: the first readable file,
 * else a given name, else a constant, is trimmed and hashed behind a fixed label. The same text
 * has to come back on later runs, since a different one gives a different key.
 */
#include "vault/machine_key.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "base/error.hpp"
#include "platform/environment_variable.hpp"
#include "text/ascii.hpp"
#include "util/file_io.hpp"

namespace tarq::vault {
namespace {

constexpr std::string_view kLabel = "tarq-agent file vault v1";
constexpr char kSeparator = '\x1f';
constexpr std::string_view kFallbackIdentifier = "tarq-fallback";
static_assert(kLabel.size() == 24 && kFallbackIdentifier.size() == 13);

constexpr std::size_t kMaxIdentifierBytes = 4096;

}  // namespace

std::string machine_identifier(std::span<const std::filesystem::path> files,
                               const std::optional<std::string>& computer_name) {
  for (const auto& file : files) {
    try {
      // The first file that reads without an Error wins, even when its text is empty; another type
      // of exception leaves the function.
      return util::read_file(file, kMaxIdentifierBytes);
    } catch (const Error&) {
      // Not readable: try the next source.
    }
  }
  return computer_name ? *computer_name : std::string(kFallbackIdentifier);
}

std::string system_machine_identifier() {
  static const std::filesystem::path kFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  return machine_identifier(kFiles, platform::environment_variable("COMPUTERNAME"));
}

crypto::SecretBytes machine_key(std::string_view identifier) {
  identifier = text::trim_whitespace(identifier);
  const std::array<std::string_view, 3> parts = {kLabel, {&kSeparator, 1}, identifier};
  crypto::SecretBytes key(32);
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  // Once ok is false the remaining updates are skipped, and the check below throws, so a partly
  // computed key is not returned.
  for (const auto part : parts)
    ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), key.data(), &length) != 1 || length != key.size())
    throw Error("sha-256 failed");
  return key;
}

}  // namespace tarq::vault
