#include "support/http_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "text/ascii.hpp"

namespace tarq::test {
namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0)
      throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  }
  ~Socket() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

ProbeResponse http_exchange(std::uint16_t port, const std::string& raw_request, bool head) {
  Socket socket;
  const auto address = loopback(port);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
  timeval timeout{30, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (std::size_t sent = 0; sent < raw_request.size();) {
    const auto n =
        ::send(socket.fd(), raw_request.data() + sent, raw_request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;  // the server may answer and close before taking everything (413)
    sent += static_cast<std::size_t>(n);
  }
  std::string data;
  ProbeResponse response;
  std::size_t header_end = std::string::npos;
  std::size_t wanted = std::string::npos;
  char chunk[16384];
  for (;;) {
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        const auto head_text = data.substr(0, header_end);
        response.status = std::stoi(head_text.substr(9, 3));
        std::size_t line = head_text.find("\r\n");
        while (line != std::string::npos) {
          const auto next = head_text.find("\r\n", line + 2);
          const auto field = head_text.substr(
              line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
          const auto colon = field.find(':');
          auto value = field.substr(colon + 1);
          while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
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
    if (header_end != std::string::npos && wanted != std::string::npos &&
        data.size() >= header_end + 4 + wanted)
      break;
    const auto n = ::recv(socket.fd(), chunk, sizeof chunk, 0);
    if (n <= 0)
      break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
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
  Socket socket;
  auto address = loopback(0);
  socklen_t size = sizeof address;
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("free port: " + std::string(std::strerror(errno)));
  return ntohs(address.sin_port);
}

}  // namespace tarq::test
