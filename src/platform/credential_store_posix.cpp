#ifndef _WIN32

#include "base/error.hpp"
#include "platform/credential_store.hpp"

namespace tarq::platform {
namespace {

// No credential store here: every call fails, so the vault falls back to its file.
class NoCredentialStore final : public CredentialStore {
 public:
  std::string read(std::string_view) override { fail(); }
  void write(std::string_view, std::string_view) override { fail(); }
  void remove(std::string_view) override { fail(); }

 private:
  [[noreturn]] static void fail() { throw Error("no platform credential store on this system"); }
};

}  // namespace

std::unique_ptr<CredentialStore> system_credential_store(std::string) {
  return std::make_unique<NoCredentialStore>();
}

}  // namespace tarq::platform

#endif  // _WIN32
