#ifdef _WIN32

#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <string_view>
#include <vector>

#include "platform/proxy_environment.hpp"
#include "platform/wide_text.hpp"

namespace tarq::platform::native {
namespace {

std::string take_text(LPWSTR text) {
  if (text == nullptr)
    return {};
  std::string out = utf8_from_wide_lossy(text);
  GlobalFree(text);
  return out;
}

// WinHTTP separates entries with ';' or blanks.
std::vector<std::string> entries(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < list.size()) {
    auto end = list.find_first_of("; \t", start);
    if (end == std::string_view::npos)
      end = list.size();
    if (end > start)
      out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// "host:port" serves every scheme; "http=host:port;https=host:port" one each. Bypass
// entries "*.example.com" become domain entries; "<local>" (names without a dot) is
// approximated by localhost and the loopback addresses.
std::map<std::string, std::string> system_proxy_variables() {
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetDefaultProxyConfiguration(&info))
    return {};
  const std::string proxy = take_text(info.lpszProxy);
  const std::string bypass = take_text(info.lpszProxyBypass);
  std::map<std::string, std::string> variables;
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
    return variables;
  for (const auto& entry : entries(proxy)) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      variables.emplace("all_proxy", entry);
      continue;
    }
    const auto scheme = entry.substr(0, equals);
    if (scheme == "http" || scheme == "https")
      variables.emplace(scheme + "_proxy", entry.substr(equals + 1));
  }
  std::string no_proxy;
  for (auto entry : entries(bypass)) {
    if (entry == "<local>")
      entry = "localhost,127.0.0.1,::1";
    else if (entry.starts_with("*."))
      entry = entry.substr(1);
    no_proxy += (no_proxy.empty() ? "" : ",") + entry;
  }
  if (!no_proxy.empty())
    variables.emplace("no_proxy", no_proxy);
  return variables;
}

}  // namespace tarq::platform::native

#endif
