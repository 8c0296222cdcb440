// Peak resident memory of sending a 64 MiB and a 4 GiB file with send_file to a relay
// stand-in on loopback (the tests' HTTP server in this process, which answers the recipient
// lookup and discards the upload). Each send runs in a child process of its own (this program
// run with --child), whose peak is measured: goal under 64 MiB for 4 GiB, and within 8 MiB of
// the 64 MiB send. The files live in a fresh folder under /tmp, removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/relay_client.hpp"
#include "crypto/p384.hpp"
#include "crypto/random.hpp"
#include "nlohmann/json.hpp"
#include "support/test_http_server.hpp"
#include "transfer/send/send_file.hpp"
#include "util/blocking.hpp"
#include "util/hex.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace tarq;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

int run_child(const std::string& base_url, const fs::path& file) {
  asio::io_context io;
  const api::RelayClient relay(base_url, "bench-token");
  std::exception_ptr failure;
  asio::co_spawn(io, transfer::send::send_file(relay, "alice", "bob", file),
                 [&](std::exception_ptr error, std::string) { failure = error; });
  io.run();
  util::shutdown_blocking_pool();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "send_memory_bench: %s\n", error.what());
      return 1;
    }
  }
  return 0;
}

void write_plaintext(const fs::path& path, std::uint64_t size) {
  std::vector<std::uint8_t> piece(kMiB);
  crypto::fill_random(piece);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t left = size; left > 0; left -= std::min<std::uint64_t>(left, kMiB))
    out.write(reinterpret_cast<const char*>(piece.data()), std::min<std::uint64_t>(left, kMiB));
}

// Peak resident memory of one child's send, in KiB; 0 when the send failed.
long measure(const char* self, const std::string& base_url, std::uint64_t size, double& seconds) {
  char pattern[] = "/tmp/tarq-send-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const auto file = folder / "payload.bin";
  write_plaintext(file, size);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(self, self, "--child", base_url.c_str(), file.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(folder);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child")
    return run_child(argv[2], argv[3]);

  const auto recipient = crypto::p384::generate();
  const auto record = nlohmann::json{
      {"agentId", "bob"},
      {"publicKeyHex", util::hex_encode(crypto::p384::public_point(recipient.get()))}};
  test::TestHttpServer relay([&](const test::ReceivedRequest& request) -> test::Reply {
    if (request.target == "/agents/bob")
      return {200, {{"Content-Type", "application/json"}}, record.dump()};
    if (request.target == "/send") {
      return {200,
              {{"Content-Type", "application/json"}},
              nlohmann::json{{"ok", true}, {"msgId", "m"}}.dump()};
    }
    return {404};
  });
  relay.keep_body_bytes(0);
  relay.hash_bodies(false);
  const auto base_url = relay.url("");

  const char* self = "/proc/self/exe";
  double small_seconds = 0, large_seconds = 0;
  const long small = measure(self, base_url, 64 * kMiB, small_seconds);
  const long large = measure(self, base_url, 4096 * kMiB, large_seconds);
  if (small == 0 || large == 0) {
    std::printf("send_memory_bench: a send failed\n");
    return 1;
  }
  for (const auto& request : relay.requests()) {
    if (request.target == "/send")
      std::printf("upload received: %.1f MiB\n", request.body_size / double(kMiB));
  }
  const double small_mib = small / 1024.0, large_mib = large / 1024.0;
  std::printf("send_file, 64 MiB file: peak RSS %6.1f MiB (%.1f s, %.0f MiB/s)\n", small_mib,
              small_seconds, 64 / small_seconds);
  std::printf("send_file,  4 GiB file: peak RSS %6.1f MiB (%.1f s, %.0f MiB/s)\n", large_mib,
              large_seconds, 4096 / large_seconds);
  std::printf(
      "4 GiB peak RSS %.1f MiB (goal < 64 MiB) %s; %.1f MiB above the 64 MiB send "
      "(goal <= 8 MiB) %s\n",
      large_mib, large_mib < 64 ? "ok" : "MISSED", large_mib - small_mib,
      large_mib - small_mib <= 8 ? "ok" : "MISSED");
  return 0;
}
