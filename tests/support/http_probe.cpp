/*
 * Sends one hand-written HTTP request over a loopback socket and parses the single response,
 * builds the text of such requests, and picks an unused port. http_exchange writes the request,
 * then reads chunk by chunk until the header block and the announced body are there or a read
 * brings nothing. Each exchange has its own io_context, which runs only inside the timed read, so
 * nothing goes on in the background between two reads.
 */
#include "support/http_probe.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <stdexcept>

#include "text/ascii.hpp"

namespace tarq::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A probe that waits longer than this for the server fails rather than hang the suite.
constexpr auto kReadLimit = std::chrono::seconds(30);

tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::address_v4::loopback(), port};
}

// One read of whatever arrives within the limit; 0 at the end of the connection, on an error
// or when nothing came in time.
std::size_t read_some_in_time(asio::io_context& io, tcp::socket& socket, asio::mutable_buffer to) {
  std::size_t got = 0;
  socket.async_read_some(
      to, [&got](const boost::system::error_code& error, std::size_t n) { got = error ? 0 : n; });
  // A context that ran out of work stays stopped, and without the restart the second read of an
  // exchange would return at once.
  io.restart();
  // The result counts the handlers that ran, so 0 means the limit passed with the read still
  // pending. Closing the socket cancels that read, and the second run delivers its handler while
  // `got`, which it refers to, still exists.
  if (io.run_for(kReadLimit) == 0) {
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
  }
  return got;
}

}  // namespace

ProbeResponse http_exchange(std::uint16_t port, const std::string& raw_request, bool head) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(loopback(port), error);
  if (error)
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " +
                             error.message());
  // The server may answer and close before taking everything (413): a failed write only
  // ends the sending.
  asio::write(socket, asio::buffer(raw_request), error);
  std::string data;
  ProbeResponse response;
  std::size_t header_end = std::string::npos;
  // Stays npos when there is no Content-Length; the body then runs to the end of the connection.
  std::size_t wanted = std::string::npos;
  char chunk[16384];
  for (;;) {
    if (header_end == std::string::npos) {
      // The search covers all data so far, so a blank line split between two chunks is still
      // found.
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        const auto head_text = data.substr(0, header_end);
        // In "HTTP/1.1 404 Not Found" the three characters from position 9 are "404"; text that is
        // no number makes stoi throw.
        response.status = std::stoi(head_text.substr(9, 3));
        // Starting at the first line end skips the status line. The last field has no "\r\n" after
        // it, because head_text stops before the blank line.
        std::size_t line = head_text.find("\r\n");
        while (line != std::string::npos) {
          const auto next = head_text.find("\r\n", line + 2);
          const auto field = head_text.substr(
              line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
          const auto colon = field.find(':');
          auto value = field.substr(colon + 1);
          while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
          // A repeated header keeps only its last value.
          response.headers[text::ascii_lower(field.substr(0, colon))] = value;
          line = next;
        }
        const auto length = response.headers.find("content-length");
        if (head)
          wanted = 0;
        else if (length != response.headers.end())
          wanted = std::stoul(length->second);
      }
    }
    // With header_end 100 and a Content-Length of 20 the response is complete at 124 bytes, the 4
    // being the blank line's "\r\n\r\n".
    if (header_end != std::string::npos && wanted != std::string::npos &&
        data.size() >= header_end + 4 + wanted)
      break;
    const auto n = read_some_in_time(io, socket, asio::buffer(chunk));
    // An error or a timeout ends the loop like a normal close, so the caller gets what had
    // arrived, with status 0 if the headers were incomplete.
    if (n == 0)
      break;
    data.append(chunk, n);
  }
  // substr stops at the end of the data: npos takes everything, a short body comes back short, and
  // bytes beyond `wanted` are dropped.
  if (header_end != std::string::npos)
    response.body = data.substr(header_end + 4, wanted);
  return response;
}

std::string http_request(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::string& extra_headers, const std::string& body) {
  std::string request = method + " " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n" + extra_headers;
  if (!body.empty())
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "\r\n" + body;
}

std::uint16_t free_local_port() {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.open(tcp::v4(), error);
  // Port 0 lets the system choose, and local_endpoint tells which port it took. Each step runs
  // only if the one before succeeded, so the first error is the one thrown. The socket closes on
  // return, so another process may take the port before the caller does.
  if (!error)
    socket.bind(loopback(0), error);
  const auto bound = error ? tcp::endpoint() : socket.local_endpoint(error);
  if (error)
    throw std::runtime_error("free port on 127.0.0.1: " + error.message());
  return bound.port();
}

}  // namespace tarq::test
