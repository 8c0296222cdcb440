// What any local process or browser page can send the local API, short of the sockets: the
// guard's answer for any method, target and headers, and the JSON bodies of PATCH /settings
// and POST /trigger. Input: "METHOD TARGET", header lines "name: value", an empty line, then
// the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "local_api/request_guard.hpp"
#include "local_api/settings_json.hpp"
#include "settings/config.hpp"
#include "util/json/parse.hpp"

namespace {

using tarq::net::HttpRequest;
using tarq::net::HttpResponse;

constexpr std::uint16_t kPort = 49820;

std::string_view next_line(std::string_view& text) {
  const auto end = text.find('\n');
  const auto line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

HttpRequest request_of(std::string_view text) {
  HttpRequest request;
  const auto first = next_line(text);
  const auto space = first.find(' ');
  request.method = first.substr(0, space);
  if (space != std::string_view::npos)
    request.target = first.substr(space + 1);
  while (!text.empty()) {
    const auto line = next_line(text);
    if (line.empty())
      break;
    const auto colon = line.find(':');
    const auto value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    request.headers.emplace_back(line.substr(0, colon), value.substr(value.starts_with(' ')));
  }
  request.body = text;
  return request;
}

bool has_header(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name)
      return true;
  }
  return false;
}

void check_guard(const HttpRequest& request) {
  const auto refusal = tarq::local_api::refuse_foreign_request(request, kPort);
  if (refusal && refusal->status != 403)
    __builtin_trap();
  if (!refusal && request.header("host") == nullptr)
    __builtin_trap();  // a request without Host cannot have come through this listener
  HttpResponse response{200, {}, {}};
  tarq::local_api::add_cors_headers(request, response);
  // The permission goes only to the built-in origins.
  const auto* origin = request.header("origin");
  if (has_header(response, "access-control-allow-origin") &&
      (origin == nullptr || std::ranges::find(tarq::local_api::kAllowedOrigins, *origin) ==
                                tarq::local_api::kAllowedOrigins.end()))
    __builtin_trap();
  if (const auto preflight = tarq::local_api::answer_preflight(request)) {
    if (request.method != "OPTIONS")
      __builtin_trap();
  }
}

// A patch the reader accepts is stored, shown and written to agent.toml; each of those must
// give the same settings back.
void check_settings_patch(std::string_view body) {
  using namespace tarq;
  local_api::SettingsPatch patch;
  try {
    patch = local_api::read_settings_patch(util::json::parse(body));
  } catch (const Error&) {
    return;
  }
  settings::Config config;
  if (patch.auto_save)
    config.auto_save = *patch.auto_save;
  if (patch.watch_folders)
    config.watch_folders = *patch.watch_folders;
  const auto shown =
      local_api::read_settings_patch(util::json::parse(local_api::settings_view_json(config)));
  if (!(shown.auto_save == config.auto_save && shown.watch_folders == config.watch_folders))
    __builtin_trap();
  if (!(settings::parse_config(settings::serialize_config(config)) == config))
    __builtin_trap();
}

void check_trigger_payload(std::string_view body) {
  try {
    const auto payload = tarq::util::json::parse_value(body);
    (void)payload.dump();
  } catch (const tarq::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = request_of({reinterpret_cast<const char*>(data), size});
  check_guard(request);
  check_settings_patch(request.body);
  check_trigger_payload(request.body);
  return 0;
}
