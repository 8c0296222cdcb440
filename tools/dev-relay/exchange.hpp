#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::dev_relay {

// The head of one request, as the connection read it.
struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  boost::asio::ip::address remote;

  // The first header named `name` (any letter case), or nullptr.
  const std::string* header(std::string_view name) const;
  // The token of an "Authorization: Bearer <token>" header, or empty.
  std::string bearer_token() const;
  // The decoded path segments, empty ones left out ("//workflows" is "workflows").
  // Throws `Error` (kInvalidInput) for a target that is not a path.
  std::vector<std::string> path_segments() const;
};

// The body of the request being handled, pulled as the handler needs it.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // Reads the next bytes into `out`; 0 once the body has ended.
  virtual boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) = 0;
};

// The member `key` of a JSON object when it is a string; null when it is missing or not one.
const std::string* string_member(const nlohmann::json& object, const char* key);

// The whole body as text. Throws `Error` (kInvalidInput) past `limit` bytes.
boost::asio::awaitable<std::string> read_whole(RequestBody& body, std::size_t limit);

// What the relay answers: a body in memory, or a file streamed from the disk.
struct Reply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::optional<std::filesystem::path> file;

  static Reply json(unsigned status, const nlohmann::json& value);
  // {"error": message}
  static Reply error(unsigned status, std::string_view message);
};

}  // namespace tarq::dev_relay
