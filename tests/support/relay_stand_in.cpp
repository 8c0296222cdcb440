/*
 * Serves agent lookups and uploads over HTTP from memory, so tests can run the real client against
 * it. Each request passes through handle(), which either looks up a stored record or has the
 * multipart form parsed and appended to the uploads; tests then read copies back and decrypt them
 * with the receiver key generated at construction. One mutex guards the records, hook, uploads and
 * lookup count, while the two concurrency counters are atomics outside it.
 */
#include "support/relay_stand_in.hpp"

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "crypto/pqc/envelope.hpp"
#include "util/hex.hpp"

namespace tarq::test {
namespace {

// The value of `name="…"` in a part's Content-Disposition line.
std::string disposition_value(std::string_view headers, std::string_view name) {
  // The first match wins, and `filename="` also contains `name="`, so a part's name has to come
  // before its filename.
  const std::string key = std::string(name) + "=\"";
  auto start = headers.find(key);
  if (start == std::string_view::npos)
    return {};
  start += key.size();
  return std::string(headers.substr(start, headers.find('"', start) - start));
}

// Walks the body from boundary to boundary. A part with a filename fills the file members, any
// other part becomes a text field, and a repeated field name keeps the last value.
Upload parse_form(const ReceivedRequest& request) {
  const auto type = request.headers.at("content-type");
  // Skips the 9 characters of `boundary=` and takes the rest of the header, so the boundary must
  // be its last parameter and unquoted. In the body each delimiter has two more dashes in front.
  const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
  const std::string_view body = request.body;
  Upload upload;
  auto at = body.find(boundary);
  while (at != std::string_view::npos) {
    at += boundary.size();
    // Two dashes right after a delimiter mark the closing one, with no part behind it.
    if (body.substr(at, 2) == "--")
      break;
    const auto headers_end = body.find("\r\n\r\n", at);
    const auto headers = body.substr(at, headers_end - at);
    const auto content_start = headers_end + 4;
    // The line break before a delimiter belongs to the delimiter, so it is left out of the
    // content. Searching for both together lets a binary envelope hold line breaks of its own.
    const auto next = body.find("\r\n" + boundary, content_start);
    const auto content = body.substr(content_start, next - content_start);
    const auto name = disposition_value(headers, "name");
    const auto file_name = disposition_value(headers, "filename");
    if (file_name.empty()) {
      upload.fields[name] = std::string(content);
    } else {
      upload.file_part_name = name;
      upload.file_name = file_name;
      const auto type_at = headers.find("Content-Type: ");
      if (type_at != std::string_view::npos) {
        const auto line_end = headers.find("\r\n", type_at);
        upload.content_type = std::string(headers.substr(type_at + 14, line_end - type_at - 14));
      }
      upload.envelope = std::string(content);
    }
    // Steps over the line break so that `at` is on the delimiter itself, as the top of the loop
    // expects.
    at = next == std::string_view::npos ? next : next + 2;
  }
  return upload;
}

}  // namespace

// The point and the scalar are derived from key_, so key_ must stay declared before them. The
// server is created last because its handler uses the other members through `this`.
RelayStandIn::RelayStandIn()
    : key_(crypto::p384::generate()),
      point_(crypto::p384::public_point(key_.get())),
      scalar_(crypto::p384::secret_scalar(key_.get())) {
  // Every answer closes its connection: a client kept by a fixture outlives the io_context
  // of each test's run, and a pooled connection bound to a finished context must not be
  // left behind for the client's destructor.
  server_ = std::make_unique<TestHttpServer>([this](const ReceivedRequest& request) {
    Reply reply = handle(request);
    reply.close = true;
    return reply;
  });
}

// Members are destroyed in reverse order of declaration, so server_ goes first, while the mutex
// and records its handler uses still exist.
RelayStandIn::~RelayStandIn() = default;

// The token is a fixed placeholder: handle() does not look at it.
std::shared_ptr<const api::RelayClient> RelayStandIn::client() const {
  return std::make_shared<const api::RelayClient>(server_->url(""), "stand-in-token");
}

void RelayStandIn::add_agent(const std::string& agent_id) {
  add_agent_record(agent_id, {{"agentId", agent_id}, {"publicKeyHex", util::hex_encode(point_)}});
}

// A second record for the same id replaces the first.
void RelayStandIn::add_agent_record(const std::string& agent_id, nlohmann::json record) {
  std::lock_guard hold(mutex_);
  records_[agent_id] = std::move(record);
}

void RelayStandIn::on_lookup(std::function<void(const std::string&)> hook) {
  std::lock_guard hold(mutex_);
  lookup_hook_ = std::move(hook);
}

std::vector<Upload> RelayStandIn::uploads() const {
  std::lock_guard hold(mutex_);
  return uploads_;
}

std::size_t RelayStandIn::upload_count() const {
  std::lock_guard hold(mutex_);
  return uploads_.size();
}

std::size_t RelayStandIn::lookup_count() const {
  std::lock_guard hold(mutex_);
  return lookups_;
}

std::string RelayStandIn::open(const Upload& upload) const {
  const auto plaintext = crypto::pqc::open(
      scalar_.span(),
      {reinterpret_cast<const std::uint8_t*>(upload.envelope.data()), upload.envelope.size()});
  return {plaintext.begin(), plaintext.end()};
}

Reply RelayStandIn::handle(const ReceivedRequest& request) {
  constexpr std::string_view kAgents = "/agents/";
  if (request.method == "GET" && request.target.starts_with(kAgents)) {
    const auto agent_id = request.target.substr(kAgents.size());
    // The hook and the record are copied under the lock, but the hook runs after it is released,
    // so it may call add_agent() or the counters without deadlocking. What it changes shows from
    // the next lookup on, since this record is already taken.
    std::function<void(const std::string&)> hook;
    nlohmann::json record;
    {
      std::lock_guard hold(mutex_);
      ++lookups_;
      hook = lookup_hook_;
      const auto found = records_.find(agent_id);
      if (found != records_.end())
        record = found->second;
    }
    if (hook)
      hook(agent_id);
    // Null means the id was not found; a record stored as JSON null is answered the same way.
    if (record.is_null())
      return {404, {}, "no such agent"};
    return {200, {{"Content-Type", "application/json"}}, record.dump()};
  }
  if (request.method == "POST" && request.target == "/send") {
    const int now = ++concurrent_;
    // Raises the maximum to `now` unless it is already as high. A failed exchange reloads `seen`:
    // with now = 3 and seen = 2, if another thread has stored 4 meanwhile, seen becomes 4 and the
    // loop ends.
    for (int seen = most_concurrent_;
         now > seen && !most_concurrent_.compare_exchange_weak(seen, now);) {
    }
    // Held for a moment so that uploads which overlap are seen overlapping.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto upload = parse_form(request);
    std::string msg_id;
    {
      std::lock_guard hold(mutex_);
      uploads_.push_back(std::move(upload));
      // Numbered after the push and under the same lock, so ids are unique and the first is msg-1.
      msg_id = "msg-" + std::to_string(uploads_.size());
    }
    --concurrent_;
    return {200,
            {{"Content-Type", "application/json"}},
            nlohmann::json{{"ok", true}, {"msgId", msg_id}}.dump()};
  }
  return {404, {}, "not found"};
}

}  // namespace tarq::test
