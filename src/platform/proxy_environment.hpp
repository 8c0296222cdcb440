#pragma once

#include <map>
#include <string>

namespace tarq::platform {

// The variables that choose outgoing proxies (http_proxy, HTTPS_PROXY, no_proxy, all_proxy
// and the other case of each), as this process sees them now. On Windows, the proxy that
// WinHTTP is configured with (`netsh winhttp set proxy`) fills in when none of them names
// a proxy, its bypass list when no no-proxy variable is set.
std::map<std::string, std::string> proxy_environment();

namespace native {

// The system's configured proxy as such variables; empty where the system has none (always
// on Linux, where the environment is the only source).
std::map<std::string, std::string> system_proxy_variables();

}  // namespace native
}  // namespace tarq::platform
