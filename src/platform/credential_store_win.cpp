#ifdef _WIN32

#include <windows.h>

#include <wincred.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "platform/credential_store.hpp"
#include "platform/wide_text.hpp"

namespace tarq::platform {
namespace {

[[noreturn]] void fail_with_last_error() {
  const DWORD code = GetLastError();
  if (code == ERROR_NOT_FOUND)
    throw Error("no matching entry found in secure storage");
  throw Error("Windows credential store error " + std::to_string(code));
}

class WindowsCredentialStore final : public CredentialStore {
 public:
  explicit WindowsCredentialStore(std::string service) : service_(std::move(service)) {}

  std::string read(std::string_view account) override {
    const std::wstring target = target_name(account);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
      fail_with_last_error();
    struct Release {
      PCREDENTIALW c;
      ~Release() { CredFree(c); }
    } release{credential};
    if (credential->CredentialBlobSize % sizeof(wchar_t) != 0)
      throw Error("stored value is not UTF-16 text");
    auto text = utf8_from_wide(
        std::wstring_view(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                          credential->CredentialBlobSize / sizeof(wchar_t)));
    if (!text)
      throw Error("stored value is not valid UTF-16");
    return std::move(*text);
  }

  void write(std::string_view account, std::string_view value) override {
    std::wstring target = target_name(account);
    std::wstring user = wide_from_utf8(account);
    std::wstring blob = wide_from_utf8(value);
    const std::size_t size = blob.size() * sizeof(wchar_t);
    if (size > kCredentialValueLimit) {
      throw Error("value of " + std::to_string(size) + " bytes exceeds the limit of " +
                  std::to_string(kCredentialValueLimit) + " bytes");
    }
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(size);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    const BOOL ok = CredWriteW(&credential, 0);
    SecureZeroMemory(blob.data(), size);
    if (!ok)
      fail_with_last_error();
  }

  void remove(std::string_view account) override {
    if (!CredDeleteW(target_name(account).c_str(), CRED_TYPE_GENERIC, 0))
      fail_with_last_error();
  }

 private:
  std::wstring target_name(std::string_view account) const {
    return wide_from_utf8(std::string(account) + "." + service_);
  }

  std::string service_;
};

}  // namespace

std::unique_ptr<CredentialStore> system_credential_store(std::string service) {
  return std::make_unique<WindowsCredentialStore>(std::move(service));
}

}  // namespace tarq::platform

#endif  // _WIN32
