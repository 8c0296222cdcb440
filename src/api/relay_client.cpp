/*
 * Turns each relay operation into one HTTP exchange: an encoder from relay_records makes the body,
 * relay_url the address, net::Client sends the request, and a decoder reads the reply. A status
 * that matters to the caller is tested first, then the general status check runs, and only then is
 * a body decoded, so an error page is never parsed as a record. LinkClient sends no token, while
 * RelayClient passes its requests through `authorized`. Arguments are mostly taken by value
 * because they must live in the coroutine frame while a call is suspended; an envelope or sink
 * stays the caller's and must outlive the call.
 */
#include "api/relay_client.hpp"

#include <limits>
#include <span>
#include <utility>

#include "api/relay_path.hpp"
#include "api/relay_records.hpp"
#include "base/error.hpp"
#include "net/multipart.hpp"
#include "settings/version.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"

namespace tarq::api {
namespace asio = boost::asio;

namespace {

constexpr log::Logger kLog("tarq_agent::api");

// Both clients are built through here, so linking and authenticated calls share the same user
// agent and option handling.
net::Client make_http(std::vector<std::string> extra_ca_pem, net::ProxySettings proxies) {
  net::ClientOptions options;
  options.user_agent = relay_user_agent();
  options.extra_ca_pem = std::move(extra_ca_pem);
  options.proxies = std::move(proxies);
  return net::Client(std::move(options));
}

// `deadline` limits the whole call, which suits short JSON exchanges; transfers build their
// request by hand to get an inactivity limit instead.
net::Request json_request(std::string method, std::string url, std::string body,
                          std::chrono::milliseconds deadline) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = deadline;
  // A GET drops `body` and carries no Content-Type; with other methods both are set even when the
  // text is empty.
  if (request.method != "GET") {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
  }
  return request;
}

// The caller's envelope as the form's last part, which takes ownership of what it reads.
class BorrowedSource final : public net::BodySource {
 public:
  // The form insists on a unique_ptr, but the envelope belongs to the caller. Destroying this
  // wrapper leaves the wrapped source alone, which must therefore outlive the form's body.
  explicit BorrowedSource(net::BodySource& source) : source_(source) {}
  std::uint64_t size() const override { return source_.size(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
    return source_.read_some(out);
  }

 private:
  net::BodySource& source_;
};

// Appends to the headers already there, so a Content-Type set earlier is kept.
net::Request authorized(net::Request request, const std::string& token) {
  request.headers.emplace_back("Authorization", "Bearer " + token);
  return request;
}

// relay_url with its segments as plain arguments: g++ 12 cannot place the array behind a
// braced list in a coroutine frame.
template <class... Segments>
std::string url_with(std::string_view base_url, std::string_view path,
                     const Segments&... segments) {
  // The views point into the caller's arguments, which is enough because relay_url returns a
  // finished string before they can go away. Path "/agents" with segment "a/b" ends in
  // "/agents/a%2Fb".
  return relay_url(base_url, path, {std::string_view(segments)...});
}

}  // namespace

std::string relay_user_agent() {
  return "tarq-agent/" + std::string(settings::kVersion);
}

LinkClient::LinkClient(std::string base_url, RelayDeadlines deadlines,
                       std::vector<std::string> extra_ca_pem, net::ProxySettings proxies)
    : base_url_(std::move(base_url)),
      deadlines_(deadlines),
      http_(make_http(std::move(extra_ca_pem), std::move(proxies))) {}

asio::awaitable<LinkResponse> LinkClient::request_link(LinkRequest request) const {
  const net::Response response =
      co_await http_.request(json_request("POST", relay_url(base_url_, "/device/link/request"),
                                          encode_link_request(request), deadlines_.json_call));
  response.ensure_success();
  co_return decode_link_response(response.body);
}

asio::awaitable<PollResponse> LinkClient::poll_link(std::string handle) const {
  const net::Response response = co_await http_.request(json_request(
      "GET", url_with(base_url_, "/device/link/poll", handle), {}, deadlines_.json_call));
  // Must come before ensure_success, which would report the 404 as a plain status failure. Text
  // and kind match what run_device_link throws for the status "not_found", so its caller sees one
  // error for both.
  if (response.status == 404)
    throw Error("link handle not found", ErrorKind::kNotFound);
  response.ensure_success();
  co_return decode_poll_response(response.body);
}

RelayClient::RelayClient(std::string base_url, std::string token, RelayDeadlines deadlines,
                         std::vector<std::string> extra_ca_pem, net::ProxySettings proxies)
    : base_url_(std::move(base_url)),
      token_(std::move(token)),
      deadlines_(deadlines),
      http_(make_http(std::move(extra_ca_pem), std::move(proxies))) {}

net::Request RelayClient::call(std::string method, std::string url, std::string body) const {
  return authorized(
      json_request(std::move(method), std::move(url), std::move(body), deadlines_.json_call),
      token_);
}

asio::awaitable<std::vector<workflow::runtime::RelayWorkflow>> RelayClient::fetch_workflows() {
  const net::Response response =
      co_await http_.request(call("GET", relay_url(base_url_, "/workflows")));
  response.ensure_success();
  co_return decode_workflow_envelopes(response.body);
}

asio::awaitable<std::optional<crypto::Ed25519PublicKey>> RelayClient::fetch_did_pubkey(
    std::string did) {
  const net::Response response =
      co_await http_.request(call("GET", url_with(base_url_, "/did/pubkey", did)));
  // An unknown DID is an answer and not a failure, so it is taken out before the general status
  // check.
  if (response.status == 404)
    co_return std::nullopt;
  response.ensure_success();
  const std::string key_b64 = decode_did_pubkey_b64(response.body);
  const auto key = util::base64_decode(key_b64);
  if (!key)
    throw Error("base64 decode: " + util::base64_refusal(key_b64), ErrorKind::kInvalidInput);
  crypto::Ed25519PublicKey out;
  // The length must be checked before the copy, since `out` has a fixed size: a longer key would
  // be written past its end and a shorter one would leave the tail without key bytes. Ed25519 keys
  // have 32 bytes, so one of 31 is refused.
  if (key->size() != out.size()) {
    throw Error("signing pubkey for `" + did + "` is " + std::to_string(key->size()) +
                    " bytes, expected " + std::to_string(out.size()),
                ErrorKind::kInvalidInput);
  }
  std::copy(key->begin(), key->end(), out.begin());
  co_return out;
}

asio::awaitable<void> RelayClient::post_command_result(std::string cmd_id,
                                                       CommandResult result) const {
  // Only `cmd_id` is encoded; "/result" is added afterwards as literal text, giving
  // "/commands/<cmd_id>/result".
  const net::Response response = co_await http_.request(call(
      "POST", url_with(base_url_, "/commands", cmd_id) + "/result", encode_command_result(result)));
  // The result is dropped and the call succeeds, so the caller has no reason to send it again.
  // Tested before ensure_success, which would throw.
  if (response.status == 409) {
    kLog.debug("command already resolved on relay, dropping", {{"cmd_id", cmd_id}});
    co_return;
  }
  response.ensure_success();
}

asio::awaitable<AgentRecord> RelayClient::lookup_agent(std::string agent_id) const {
  // Built ahead of the try block so that the handler can use it; transport, status and decoding
  // failures all get the same context.
  const std::string context = "lookup recipient " + agent_id;
  try {
    const net::Response response =
        co_await http_.request(call("GET", url_with(base_url_, "/agents", agent_id)));
    response.ensure_success();
    co_return decode_agent_record(response.body);
  } catch (...) {
    rethrow_with_context(context);
  }
}

asio::awaitable<std::string> RelayClient::send_transfer(TransferUpload upload) const {
  // Refused here because the pointer is dereferenced below when the envelope is wrapped.
  if (upload.envelope == nullptr)
    throw Error("send_transfer without an envelope");
  net::MultipartForm form;
  form.add_text("senderId", upload.sender_id);
  form.add_text("receiverId", upload.receiver_id);
  form.add_text("source", "transfer");
  // The header names the boundary that separates the parts, so it must come from the same form as
  // the body.
  const std::string content_type = form.content_type();
  const std::unique_ptr<net::BodySource> body =
      form.take_body_streaming_file("files", upload.file_name, "application/octet-stream",
                                    std::make_unique<BorrowedSource>(*upload.envelope));
  net::Request request;
  request.method = "POST";
  request.url = relay_url(base_url_, "/send");
  request.headers.emplace_back("Content-Type", content_type);
  // The request holds a bare pointer; `body` owns the source and stays in this frame until the
  // call has completed.
  request.body_source = body.get();
  request.inactivity_timeout = deadlines_.transfer_inactivity;
  const net::Response response = co_await http_.request(authorized(std::move(request), token_));
  // Checked by hand instead of with ensure_success so that the error starts with "send failed".
  if (!response.success())
    throw Error("send failed: " + net::status_error_text(response));
  // A successful status is not yet acceptance: the receipt can still say `ok` false, which becomes
  // a kRefused error.
  const SendReceipt receipt = decode_send_receipt(response.body);
  if (!receipt.ok)
    throw Error("server rejected send", ErrorKind::kRefused);
  co_return receipt.msg_id;
}

asio::awaitable<void> RelayClient::download_transfer(std::string own_agent_id, std::string msg_id,
                                                     std::string file_name,
                                                     net::BodySink& sink) const {
  const std::string context = "download " + msg_id + "/" + file_name;
  try {
    net::Request request;
    request.url = url_with(base_url_, "/download", own_agent_id, msg_id, file_name);
    // The sink is used during the awaited call, so it must live until this coroutine ends.
    // Completing it is left to the caller, who knows only after a normal return that the whole
    // envelope arrived.
    request.body_sink = &sink;
    request.inactivity_timeout = deadlines_.transfer_inactivity;
    // The envelope streams into the sink: its size is bounded by nothing here.
    request.body_limit.max_bytes = std::numeric_limits<std::size_t>::max();
    const net::Response response = co_await http_.request(authorized(std::move(request), token_));
    response.ensure_success();
  } catch (...) {
    rethrow_with_context(context);
  }
}

asio::awaitable<void> RelayClient::post_telemetry(std::string event, std::string outcome,
                                                  nlohmann::json meta) const {
  try {
    // The body is encoded inside the try block too, so an encoding failure gets the same context
    // as a transport one.
    co_await http_.request(call("POST", relay_url(base_url_, "/telemetry/event"),
                                encode_telemetry(event, outcome, meta)));
  } catch (...) {
    rethrow_with_context("telemetry post");
  }
}

asio::awaitable<void> RelayClient::post_heartbeat(std::string agent_id) const {
  const net::Response response = co_await http_.request(call(
      "POST", relay_url(base_url_, "/heartbeat"), encode_heartbeat(agent_id, settings::kVersion)));
  response.ensure_success();
}

asio::awaitable<void> RelayClient::post_resources(ResourceReport report) const {
  const net::Response response = co_await http_.request(
      call("POST", relay_url(base_url_, "/agents/resources"), encode_resource_report(report)));
  response.ensure_success();
}

asio::awaitable<AiQueryResponse> RelayClient::ai_query(AiQueryRequest request) const {
  // Put together without the member `call`, which would apply the JSON deadline (30 seconds by
  // default) where a query is given `ai_query` (90 seconds).
  net::Request call =
      authorized(json_request("POST", relay_url(base_url_, "/ai/query"),
                              encode_ai_query_request(request), deadlines_.ai_query),
                 token_);
  // Optional because it is assigned inside the try block and read after it; this keeps the
  // transport context off the status and decoding errors, which have their own texts.
  std::optional<net::Response> response;
  try {
    response = co_await http_.request(std::move(call));
  } catch (...) {
    rethrow_with_context("POST /ai/query");
  }
  // The reply's body ends the message, so the relay's own explanation reaches the caller.
  if (!response->success()) {
    throw Error("ai_query failed: " + net::status_text(response->status) + " — " + response->body);
  }
  co_return with_context("parse ai_query response",
                         [&] { return decode_ai_query_response(response->body); });
}

}  // namespace tarq::api
