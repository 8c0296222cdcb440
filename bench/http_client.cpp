// Sequential GET requests over one kept-alive connection: the agent's HTTP client
// against curl (one process, one connection, the URLs listed in a -K config file), both
// talking to the same small local server in this process.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"

namespace {

// Keeps one FixedServer alive through every measurement: an acceptor thread takes connections on a
// loopback port, and each connection gets a thread that answers it. client_seconds sends its
// requests from a coroutine on the calling thread and checks every answer, while curl_seconds
// hands the same URLs to a curl process through a temporary file. The client's first pass is
// thrown away as warm-up. Clients must hang up before the server is destroyed, because its
// destructor joins the connection threads.
constexpr int kRequests = 5000;

// Answers every request on a connection with a fixed two-byte body, keep-alive.
class FixedServer {
 public:
  FixedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The port was zero at bind, so the kernel picked a free one; getsockname wrote it back in
    // network byte order.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FixedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    // On Linux the shutdown makes a blocked accept fail, which ends accept_loop. Only that thread
    // appends to connections_, so once it is joined the vector can be walked without a lock.
    acceptor_.join();
    ::close(listener_);
    for (auto& thread : connections_)
      thread.join();
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0)
        return;
      connections_.emplace_back([connection] { serve(connection); });
    }
  }

  static void serve(int connection) {
    static const std::string kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
    std::string pending;
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0)
        break;
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t end;
      // A request counts as complete at its blank line, so one with a body would be misread. A
      // read may bring several requests or part of one: with one and a half in pending, one answer
      // goes out and the half waits for the next read.
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        pending.erase(0, end + 4);
        if (::write(connection, kAnswer.data(), kAnswer.size()) < 0)
          break;
      }
    }
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// base is a copy because the caller's temporary string is gone before context.run() starts the
// loop; client and ok are references and must outlive that run.
boost::asio::awaitable<void> fetch_all(const tarq::net::Client& client, std::string base,
                                       std::atomic<int>& ok) {
  for (int i = 0; i < kRequests; ++i) {
    tarq::net::Request request;
    request.url = base + std::to_string(i);
    const auto response = co_await client.request(std::move(request));
    if (response.status == 200 && response.body == "ok")
      ++ok;
  }
}

double client_seconds(int port) {
  boost::asio::io_context context(1);
  tarq::net::Client client;
  std::atomic<int> ok{0};
  const auto start = std::chrono::steady_clock::now();
  boost::asio::co_spawn(
      context, fetch_all(client, "http://127.0.0.1:" + std::to_string(port) + "/item/", ok),
      boost::asio::detached);
  context.run();
  const double elapsed = seconds_since(start);
  if (ok != kRequests)
    std::printf("client: only %d of %d requests answered\n", ok.load(), kRequests);
  return elapsed;
}

double curl_seconds(int port) {
  char config_path[] = "/tmp/tarq-bench-curl-XXXXXX";
  const int fd = ::mkstemp(config_path);
  ::close(fd);
  {
    // The enclosing scope closes the stream, which flushes the whole list before curl reads it.
    std::ofstream config(config_path);
    for (int i = 0; i < kRequests; ++i) {
      config << "url = \"http://127.0.0.1:" << port << "/item/" << i << "\"\n"
             << "output = \"/dev/null\"\n";
    }
  }
  const std::string command = std::string("curl -s -K ") + config_path;
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double elapsed = seconds_since(start);
  ::unlink(config_path);
  // Without curl the shell exits with 127, so the caller gets -1 and prints no ratio.
  return status == 0 ? elapsed : -1;
}

}  // namespace

int main() {
  FixedServer server;
  client_seconds(server.port());  // warm-up
  const double ours = client_seconds(server.port());
  const double curl = curl_seconds(server.port());
  std::printf("sequential keep-alive GET, %d requests\n", kRequests);
  std::printf("  tarq client: %8.0f requests/s\n", kRequests / ours);
  if (curl < 0) {
    std::printf("  curl: not available, no ratio\n");
    return 0;
  }
  std::printf("  curl -K:     %8.0f requests/s\n", kRequests / curl);
  std::printf("  ratio tarq/curl: %.2f (goal >= 1.0)\n", curl / ours);
  return 0;
}
