// Streamed upload and download of 1 GiB over loopback to the tests' HTTP server, against
// curl moving the same bytes to and from the same server in the same run (goal: at least
// 0.8 of curl's throughput). The upload reads a 1 GiB file under /tmp (removed at the end);
// downloads are discarded on both sides. Rounds alternate and the median of each counts.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/random.hpp"
#include "net/file_body.hpp"
#include "net/http_client.hpp"
#include "support/test_http_server.hpp"
#include "util/blocking.hpp"

#include "race.hpp"

namespace {

using tarq::bench::median;
using tarq::bench::race;
using tarq::bench::seconds_of;

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace tarq;
using Clock = std::chrono::steady_clock;

// Serves both directions from one server in this process and times three rounds, each made of a
// curl upload, a client upload, a curl download and a client download. Uploads stream from a file
// on disk through FileSource, while download bodies are generated from one random MiB block
// repeated and end in DiscardingSink. Each client transfer is a coroutine that run() drives to its
// end on the calling thread. A transfer seen to fail ends the process, so its time never reaches
// the medians.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kSize = 1024 * kMiB;

// Throws nothing away but the bytes.
class DiscardingSink final : public net::BodySink {
 public:
  asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override {
    received += chunk.size();
    co_return;
  }
  asio::awaitable<void> finish() override { co_return; }
  std::uint64_t received = 0;
};

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  // io.run() leaves the context stopped once it is out of work. Without the restart the next call
  // would return at once, and future.get() would wait for a task that never ran. get() also
  // rethrows what the task threw.
  io.restart();
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

asio::awaitable<unsigned> upload(std::string url, fs::path file) {
  auto source = co_await net::FileSource::open(file);
  net::Request request;
  request.method = "PUT";
  request.url = std::move(url);
  // The request holds a bare pointer, so source has to stay in this frame until the awaited
  // request is over.
  request.body_source = source.get();
  const net::Client client;
  const auto response = co_await client.request(std::move(request));
  co_return response.status;
}

asio::awaitable<std::uint64_t> download(std::string url) {
  DiscardingSink sink;
  net::Request request;
  request.url = std::move(url);
  request.body_sink = &sink;
  request.body_limit.max_bytes = SIZE_MAX;
  const net::Client client;
  co_await client.request(std::move(request));
  co_return sink.received;
}

void run_curl(const std::string& arguments) {
  const std::string command = "curl -sS --fail " + arguments + " -o /dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "http_transfer_bench: %s failed\n", command.c_str());
    std::exit(1);
  }
}

void report(const char* what, double ours, double curl) {
  // Seconds become GiB/s: 1.0 s for ours and 0.5 s for curl give 1.00 and 2.00, a ratio of 0.50,
  // which is reported as MISSED.
  const double ours_rate = kSize / ours / (1 << 30), curl_rate = kSize / curl / (1 << 30);
  const double ratio = ours_rate / curl_rate;
  std::printf("%-34s %6.2f GiB/s vs curl %6.2f GiB/s  ratio %.2f of curl (goal >= 0.8) %s\n", what,
              ours_rate, curl_rate, ratio, ratio >= 0.8 ? "ok" : "MISSED");
}

}  // namespace

int main() {
  std::vector<char> pattern(kMiB);
  crypto::fill_random({reinterpret_cast<std::uint8_t*>(pattern.data()), pattern.size()});
  test::TestHttpServer server([&](const test::ReceivedRequest& request) {
    test::Reply reply;
    if (request.method == "GET") {
      reply.streamed_size = kSize;
      reply.fill = [&](std::uint64_t offset, std::span<char> out) {
        // Offset 3 MiB + 100 reads from byte 100 of the block. The copy stays inside the block
        // only while offset % kMiB + out.size() is at most kMiB.
        std::memcpy(out.data(), pattern.data() + offset % kMiB, out.size());
      };
    } else if (request.body_size != kSize) {
      // An upload of the wrong size is made visible to both sides: --fail turns the 400 into a
      // non-zero exit for run_curl, and upload() returns a status other than 200.
      reply.status = 400;
    }
    return reply;
  });
  server.keep_body_bytes(0);
  server.hash_bodies(false);

  // A writable array, because mkdtemp replaces the X characters in place.
  char folder_pattern[] = "/tmp/tarq-transfer-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_pattern);
  const fs::path file = folder / "upload.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t i = 0; i < kSize / kMiB; ++i)
      out.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
  }

  asio::io_context io;
  std::vector<double> ours_up, curl_up, ours_down, curl_down;
  // With three rounds the median is the middle value, so a single slow round is ignored: 0.9, 0.4
  // and 0.5 s count as 0.5 s.
  for (int round = 0; round < 3; ++round) {
    curl_up.push_back(
        seconds_of([&] { run_curl("-T " + file.string() + " " + server.url("/up")); }));
    ours_up.push_back(seconds_of([&] {
      if (run(io, upload(server.url("/up"), file)) != 200)
        std::exit(1);
    }));
    curl_down.push_back(seconds_of([&] { run_curl(server.url("/down")); }));
    ours_down.push_back(seconds_of([&] {
      // download() does not look at the status; comparing the byte count catches a truncated body
      // or a short error page.
      if (run(io, download(server.url("/down"))) != kSize)
        std::exit(1);
    }));
  }
  util::shutdown_blocking_pool();
  fs::remove_all(folder);
  report("streamed upload of 1 GiB", median(ours_up), median(curl_up));
  report("streamed download of 1 GiB", median(ours_down), median(curl_down));
  return 0;
}
