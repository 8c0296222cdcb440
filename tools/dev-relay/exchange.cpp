/*
 * Turns request heads and bodies into values the handlers can use, and handler results into JSON
 * replies. Malformed targets and oversized bodies throw Error, while absent headers, tokens or
 * members come back as null or empty.
 */
#include "exchange.hpp"

#include <boost/url/parse.hpp>

#include "base/error.hpp"
#include "text/ascii.hpp"

namespace tarq::dev_relay {

const std::string* RequestHead::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (text::equals_ignoring_ascii_case(field, name))
      return &value;
  }
  return nullptr;
}

std::string RequestHead::bearer_token() const {
  const auto* value = header("authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // A scheme with nothing after it counts as no token; "bearer abc" gives "abc".
  if (value == nullptr || value->size() <= kScheme.size() ||
      !text::equals_ignoring_ascii_case(std::string_view(*value).substr(0, kScheme.size()),
                                        kScheme))
    return {};
  return value->substr(kScheme.size());
}

std::vector<std::string> RequestHead::path_segments() const {
  const auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed)
    throw Error("request target `" + target + "` is not a path", ErrorKind::kInvalidInput);
  std::vector<std::string> segments;
  // Decoding follows splitting, so "/a%2Fb" is the single segment "a/b".
  for (const auto segment : parsed->segments()) {
    if (!segment.empty())
      segments.push_back(segment);
  }
  return segments;
}

boost::asio::awaitable<std::string> read_whole(RequestBody& body, std::size_t limit) {
  std::string text;
  std::uint8_t chunk[16 * 1024];
  for (;;) {
    const auto got = co_await body.read_some(chunk);
    if (got == 0)
      co_return text;
    // Checked before appending, so the text never outgrows `limit`; a body of exactly `limit`
    // bytes passes.
    if (text.size() + got > limit)
      throw Error("request body longer than " + std::to_string(limit) + " bytes",
                  ErrorKind::kInvalidInput);
    text.append(reinterpret_cast<const char*>(chunk), got);
  }
}

Reply Reply::json(unsigned status, const nlohmann::json& value) {
  Reply reply;
  reply.status = status;
  // Messages can echo request text, and invalid UTF-8 would otherwise make dump throw.
  reply.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return reply;
}

Reply Reply::error(unsigned status, std::string_view message) {
  return json(status, {{"error", message}});
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  // find gives end() for a non-object, and get_ptr gives null for a non-string. The result points
  // into `object`.
  return found != object.end() ? found->get_ptr<const std::string*>() : nullptr;
}

}  // namespace tarq::dev_relay
