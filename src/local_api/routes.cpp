/*
 * Takes each request through the guard, the preflight answer and the router, then adds CORS
 * headers to the routed response. Routes that touch the settings, the run store's contents or
 * process figures do that work in a job on the blocking pool, and the coroutine resumes with the
 * result. The settings are the one member that changes after construction, guarded by a shared
 * mutex. Failures become plain-text responses, with the status chosen by the stage that failed.
 */
#include "local_api/routes.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <charconv>
#include <mutex>

#include "base/error.hpp"
#include "local_api/logger.hpp"
#include "local_api/request_guard.hpp"
#include "local_api/settings_json.hpp"
#include "metrics/agent_metrics.hpp"
#include "metrics/exposition.hpp"
#include "platform/process_figures.hpp"
#include "settings/version.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "util/blocking.hpp"
#include "util/json/parse.hpp"
#include "util/json/read_error.hpp"
#include "util/json_string.hpp"
#include "util/log.hpp"
#include "workflow/triggers/webhook_in.hpp"

namespace tarq::local_api {
namespace {

namespace asio = boost::asio;
using net::HttpRequest;
using net::HttpResponse;

constexpr std::size_t kDefaultRunLimit = 50;
constexpr std::size_t kMaxRunLimit = 500;

// `failure`: why the run store cannot write; the agent is up, but its runs are refused.
std::string health_json(std::string_view agent_id, const std::optional<std::string>& failure) {
  // A failure changes the body and not the HTTP status, which the route keeps at 200, so a monitor
  // has to read `ok`.
  std::string json = failure ? R"({"ok":false,"version":)" : R"({"ok":true,"version":)";
  util::append_json_string(json, settings::kVersion);
  json += R"(,"agent_id":)";
  util::append_json_string(json, agent_id);
  if (failure) {
    json += R"(,"reason":)";
    util::append_json_string(json, "run store: " + *failure);
  }
  return json + "}";
}

template <class Items, class Write>
std::string json_array(const Items& items, Write write) {
  std::string json = "[";
  for (const auto& item : items) {
    // A length above 1 means that an item already follows the bracket. This relies on `write`
    // returning non-empty text.
    if (json.size() > 1)
      json += ",";
    json += write(item);
  }
  return json + "]";
}

// "application/json" or "application/<anything>+json", parameters ignored.
bool is_json_content_type(const HttpRequest& request) {
  const auto* header = request.header("content-type");
  if (header == nullptr)
    return false;
  // Without a semicolon `find` gives npos and `substr` keeps the whole value. `Application/JSON;
  // charset=utf-8` becomes `application/json`.
  const auto type =
      text::ascii_lower(text::trim_blanks(std::string_view(*header).substr(0, header->find(';'))));
  return type == "application/json" ||
         (type.starts_with("application/") && type.ends_with("+json"));
}

// The answer to a run that could not start or failed with an error.
HttpResponse run_error_response(const std::exception_ptr& error) {
  // A run the runtime does not find or refuses is told apart from one that broke; errors of any
  // other kind answer 500.
  switch (error_kind(error)) {
    case ErrorKind::kNotFound:
      return HttpResponse::text(404, error_text(error));
    case ErrorKind::kRefused:
      return HttpResponse::text(403, error_text(error));
    default:
      return HttpResponse::text(500, error_text(error));
  }
}

// The `limit` of GET /runs; throws the reason for a bad query string.
std::size_t read_run_limit(const boost::urls::url_view& url) {
  // Stays empty until the key is seen, which separates a repeated `limit` from a first one and an
  // absent one from an explicit 0. Other keys are skipped.
  std::optional<std::size_t> limit;
  for (const auto& param : url.params()) {
    if (param.key != "limit")
      continue;
    if (limit)
      throw Error("duplicate field `limit`");
    if (param.value.empty())
      throw Error("cannot parse integer from empty string");
    std::size_t value = 0;
    const auto* end = param.value.data() + param.value.size();
    // from_chars accepts neither a leading plus nor blanks, and rejects a minus for an unsigned
    // target. For `12a` it succeeds but stops at the `a`, hence the comparison of `stop` with
    // `end` below.
    const auto [stop, ec] = std::from_chars(param.value.data(), end, value);
    // Tested before the general error check, which would otherwise report an overflow as an
    // invalid digit.
    if (ec == std::errc::result_out_of_range)
      throw Error("number too large to fit in target type");
    if (ec != std::errc() || stop != end)
      throw Error("invalid digit found in string");
    limit = value;
  }
  // Out-of-range numbers are adjusted, not refused: 0 becomes 1, 1000 becomes 500, and no limit
  // gives 50.
  return std::clamp<std::size_t>(limit.value_or(kDefaultRunLimit), 1, kMaxRunLimit);
}

HttpResponse unparsable_body(const Error& error) {
  return HttpResponse::text(
      400, std::string("Failed to parse the request body as JSON: ") + error.what());
}

HttpResponse method_not_allowed(std::string allowed) {
  return {405, {{"allow", std::move(allowed)}}, {}};
}

}  // namespace

// Members are initialized in the order the class declares them. `settings_` comes last, so the
// metrics flag is read before the configuration is moved away, and `agent_id` is copied because
// the health body still needs it.
Routes::Routes(LocalApiContext context, std::uint16_t port)
    : port_(port),
      config_file_(std::move(context.config_file)),
      runtime_(std::move(context.runtime)),
      agent_id_(context.agent_id),
      metrics_enabled_(context.config.monitor.prometheus_enabled),
      health_json_(health_json(context.agent_id, std::nullopt)),
      settings_(std::move(context.config)) {}

// Owns the request, so the reference given to `route` stays valid across suspensions. A refusal
// returns before any CORS header is added. A preflight is answered whatever its path, since
// routing has not happened yet.
asio::awaitable<HttpResponse> Routes::handle(HttpRequest request) {
  if (auto refusal = refuse_foreign_request(request, port_))
    co_return std::move(*refusal);
  if (auto preflight = answer_preflight(request))
    co_return std::move(*preflight);
  auto response = co_await route(request);
  add_cors_headers(request, response);
  // HEAD goes through the same route as GET, and this flag then marks the response as one without
  // a body.
  response.head_only = request.method == "HEAD";
  co_return response;
}

asio::awaitable<HttpResponse> Routes::route(const HttpRequest& request) {
  // Accepts a path with an optional query, such as `/runs?limit=5`; a full URL as the target is
  // answered with 400.
  const auto url = boost::urls::parse_origin_form(request.target);
  if (!url)
    co_return HttpResponse::text(400, "Invalid URL");
  std::vector<std::string> path;
  // Segments come out percent-decoded after the split, so `a%2Fb` remains one id, `a/b`. Decoding
  // can also produce arbitrary bytes, such as from `%FF`, which is why UTF-8 is checked
  // afterwards.
  for (auto segment : url->segments())
    path.push_back(std::move(segment));
  for (const auto& segment : path) {
    if (!text::is_valid_utf8(segment))
      co_return HttpResponse::text(400, "Invalid URL: path parameter is not valid UTF-8");
  }
  const auto& method = request.method;
  const bool get = method == "GET" || method == "HEAD";
  // Demands exactly one segment. `/runs/` has a second, empty one and ends in the 404.
  const auto one = [&](std::string_view name) { return path.size() == 1 && path[0] == name; };

  if (one("health")) {
    if (!get)
      co_return method_not_allowed("GET,HEAD");
    // A server started without a workflow runtime has no store to report on.
    const auto failure = runtime_ ? runtime_->store().write_failure() : std::nullopt;
    // The prepared body serves the normal case; a new one is built only while the store reports a
    // write failure.
    co_return HttpResponse::json(200, failure ? health_json(agent_id_, failure) : health_json_);
  }
  // With metrics disabled the path falls through to the final 404, as if the route did not exist.
  if (one("metrics") && metrics_enabled_) {
    if (!get)
      co_return method_not_allowed("GET,HEAD");
    co_return co_await get_metrics();
  }
  if (one("settings")) {
    if (get)
      co_return co_await get_settings();
    if (method == "PATCH")
      co_return co_await patch_settings(request);
    co_return method_not_allowed("GET,HEAD,PATCH");
  }
  if (one("workflows")) {
    if (!get)
      co_return method_not_allowed("GET,HEAD");
    co_return co_await get_workflows();
  }
  if (one("runs")) {
    if (!get)
      co_return method_not_allowed("GET,HEAD");
    std::size_t limit = 0;
    try {
      // Parsed here and not in `get_runs`, so that a bad query answers 400 and a store error 500.
      limit = read_run_limit(*url);
    } catch (const Error& e) {
      co_return HttpResponse::text(400,
                                   std::string("Failed to deserialize query string: ") + e.what());
    }
    co_return co_await get_runs(limit);
  }
  // The empty-id test sends `/workflows//run` to the 404 instead of looking up a workflow without
  // a name.
  if (path.size() == 3 && path[0] == "workflows" && !path[1].empty() && path[2] == "run") {
    if (method != "POST")
      co_return method_not_allowed("POST");
    co_return co_await run_workflow(path[1]);
  }
  if (path.size() == 2 && path[0] == "trigger" && !path[1].empty()) {
    if (method != "POST")
      co_return method_not_allowed("POST");
    co_return co_await fire_trigger(path[1], request);
  }
  co_return HttpResponse{404, {}, {}};
}

asio::awaitable<HttpResponse> Routes::get_metrics() {
  auto read = [this] {
    metrics::ScrapeFigures figures;
    figures.version = std::string(settings::kVersion);
    const auto process = platform::read_process_figures();
    figures.resident_memory_bytes = process.resident_memory_bytes;
    figures.open_fds = process.open_fds;
    figures.start_time_seconds = process.start_time_seconds;
    if (runtime_) {
      try {
        figures.run_store_bytes = runtime_->store().size_bytes();
      } catch (const Error& error) {
        // The other figures are still worth having; /health tells about the store.
        kLog.debug("run store size unreadable", {{"err", error.what()}});
      }
    }
    return metrics::render_agent_metrics(metrics::agent_metrics(), figures);
  };
  // Awaiting the job keeps this coroutine suspended until the figures are rendered, without
  // holding up its executor.
  auto body = co_await util::run_blocking(read);
  co_return HttpResponse{200,
                         {{"content-type", std::string(metrics::ExpositionWriter::kContentType)}},
                         std::move(body)};
}

asio::awaitable<HttpResponse> Routes::get_settings() {
  auto read = [this] {
    // Locked inside the pool job: a reader may wait here for a PATCH that is writing its file, and
    // that wait must not block the coroutine's executor. Several readers can hold the lock
    // together.
    std::shared_lock lock(settings_mutex_);
    return settings_view_json(settings_);
  };
  co_return HttpResponse::json(200, co_await util::run_blocking(read));
}

asio::awaitable<HttpResponse> Routes::patch_settings(const HttpRequest& request) {
  // The checks run from the outside in: 415 for the content type, 400 for broken JSON, 422 for the
  // wrong shape. Nothing is changed until all three have passed.
  if (!is_json_content_type(request))
    co_return HttpResponse::text(415, "Expected request with `Content-Type: application/json`");
  util::json::Node body;
  try {
    body = util::json::parse(request.body);
  } catch (const Error& e) {
    co_return unparsable_body(e);
  }
  SettingsPatch patch;
  try {
    patch = read_settings_patch(body);
  } catch (const Error& e) {
    co_return HttpResponse::text(
        422, std::string("Failed to deserialize the JSON body into the target type: ") + e.what());
  }
  // Applied and persisted under the write lock, so patches land one at a time and a
  // reader never sees half of one. A failed write keeps the change in memory.
  auto apply = [this, patch = std::move(patch)]() -> HttpResponse {
    std::unique_lock lock(settings_mutex_);
    // A present setting is replaced as a whole, not merged: `{"auto_save":{"enabled":true}}` also
    // clears a stored folder, and an empty `watch_folders` list removes every entry.
    if (patch.auto_save) {
      kLog.info("settings: auto_save patched",
                {{"enabled", patch.auto_save->enabled},
                 {"folder", patch.auto_save->folder.value_or("none")}});
      settings_.auto_save = *patch.auto_save;
    }
    if (patch.watch_folders) {
      kLog.info("settings: watch_folders patched", {{"count", patch.watch_folders->size()}});
      settings_.watch_folders = *patch.watch_folders;
    }
    try {
      // Saves the whole copy, not just the patched part. A change whose write failed is therefore
      // visible to GET /settings and reaches the file with the next PATCH that succeeds.
      settings::persist_config_to(config_file_, settings_);
    } catch (...) {
      return HttpResponse::text(500, error_text(std::current_exception()));
    }
    return HttpResponse::json(200, settings_view_json(settings_));
  };
  co_return co_await util::run_blocking(std::move(apply));
}

asio::awaitable<HttpResponse> Routes::get_workflows() {
  const auto summaries = runtime_->list_summaries();
  co_return HttpResponse::json(
      200, json_array(summaries, [](const auto& summary) { return to_json(summary); }));
}

asio::awaitable<HttpResponse> Routes::run_workflow(std::string id) {
  try {
    // The client's answer waits for the run's response. The second argument is empty because this
    // route does not read the request body.
    const auto response = co_await runtime_->run_workflow_by_id(std::move(id), {});
    co_return HttpResponse::json(200, to_json(response));
  } catch (...) {
    co_return run_error_response(std::current_exception());
  }
}

asio::awaitable<HttpResponse> Routes::fire_trigger(std::string id, const HttpRequest& request) {
  // Only a JSON body is passed on; anything else is ignored and the run gets no payload.
  std::optional<nlohmann::json> payload;
  if (is_json_content_type(request)) {
    try {
      // Malformed JSON, such as a body cut off after `{"a":`, leaves `payload` empty and the
      // webhook still fires.
      payload = util::json::parse_value(request.body);
    } catch (const util::json::ReadError& e) {
      // A value nested past the limit is refused rather than dropped, so that the caller
      // learns why its payload did not arrive.
      if (e.reason() == util::json::kNestingTooDeep)
        co_return unparsable_body(e);
    }
  }
  try {
    const auto response =
        co_await workflow::triggers::fire_webhook(*runtime_, std::move(id), std::move(payload));
    co_return HttpResponse::json(200, to_json(response));
  } catch (...) {
    co_return run_error_response(std::current_exception());
  }
}

asio::awaitable<HttpResponse> Routes::get_runs(std::size_t limit) {
  // Holds its own reference to the runtime and a copy of the limit, so the job does not depend on
  // `this`. Both the query and the building of the JSON happen on the pool.
  auto list = [runtime = runtime_, limit] {
    const auto runs = runtime->store().list_runs(limit);
    return json_array(runs, [](const auto& run) { return to_json(run); });
  };
  try {
    co_return HttpResponse::json(200, co_await util::run_blocking(std::move(list)));
  } catch (...) {
    co_return HttpResponse::text(500, error_text(std::current_exception()));
  }
}

}  // namespace tarq::local_api
