// Peak resident memory of the development relay while one 4 GiB envelope passes through it:
// two devices link (auto-approve), the sender streams a real envelope sealed to the receiver
// to /send, the receiver streams it back from /download and opens it (the tag must verify).
// The relay runs as a child process with its state in a fresh folder under /tmp, removed at
// the end. Goal: peak RSS under 64 MiB; the baseline is the same relay's peak after linking.
// `--gib N` changes the size.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "net/multipart.hpp"
#include "net/sealed_body.hpp"
#include "support/relay_device.hpp"
#include "util/blocking.hpp"

// Handed to posix_spawn so that the relay inherits this process's environment.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace tarq;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// `size` bytes of a repeating pattern: the plaintext, made as it is read.
class PatternSource final : public net::BodySource {
 public:
  explicit PatternSource(std::uint64_t size) : size_(size) {}
  std::uint64_t size() const override { return size_; }
  // Gives at most what is left, and 0 once everything has been read. With a size of 600 and a
  // 256-byte buffer, the calls return 256, 256, 88 and then 0.
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - read_));
    // Each byte depends on its position in the whole stream, not in the buffer, so the content is
    // the same however the reader splits its calls. The remainder is at most 250 and fits a byte.
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<std::uint8_t>((read_ + i) % 251);
    read_ += count;
    co_return count;
  }

 private:
  std::uint64_t size_;
  std::uint64_t read_ = 0;
};

// Counts the opened plaintext and drops it, so the receiving side needs neither memory nor disk
// space for the payload. The total stays readable after finish().
class DiscardingSink final : public net::BodySink {
 public:
  asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override {
    received += chunk.size();
    co_return;
  }
  asio::awaitable<void> finish() override { co_return; }
  std::uint64_t received = 0;
};

// A coroutine that is spawned later must not depend on the caller's temporaries, so the URL and
// both devices are taken by value and live in its frame.
asio::awaitable<std::string> upload(std::string url, test::LinkedAgent sender,
                                    test::LinkedAgent receiver, std::uint64_t size) {
  // The pattern is generated and sealed as the request body is read, to the receiver's public key;
  // download() opens it with the matching secret key.
  auto sealing = std::make_unique<net::SealingSource>(std::make_unique<PatternSource>(size),
                                                      receiver.identity->public_key_raw);
  net::MultipartForm form;
  form.add_text("senderId", sender.agent_id);
  form.add_text("receiverId", receiver.agent_id);
  form.add_text("source", "transfer");
  // The multipart content type names the boundary between the parts, so the header and the body
  // must come from the same form.
  const auto content_type = form.content_type();
  auto body = form.take_body_streaming_file("files", "big.bin.pqc", "application/octet-stream",
                                            std::move(sealing));
  net::Request request;
  request.method = "POST";
  request.url = url + "/send";
  request.headers = {{"Authorization", "Bearer " + sender.token}, {"Content-Type", content_type}};
  // Only a raw pointer goes into the request. The body stays owned by this coroutine's frame,
  // which outlives the awaited request.
  request.body_source = body.get();
  const net::Client client;
  const auto response = co_await client.request(std::move(request));
  response.ensure_success();
  co_return test::json_of(response).value("msgId", "");
}

asio::awaitable<std::uint64_t> download(std::string url, test::LinkedAgent receiver,
                                        std::string msg_id) {
  auto discarding = std::make_unique<DiscardingSink>();
  // Kept before ownership moves into the opening sink. The pointer stays valid until the end of
  // the function because `opening` lives that long, and it is how the plaintext count is read
  // back.
  auto* counted = discarding.get();
  net::OpeningSink opening(std::move(discarding), receiver.identity->secret_key.span());
  net::Request request;
  request.url = url + "/download/" + receiver.agent_id + "/" + msg_id + "/big.bin.pqc";
  request.headers = {{"Authorization", "Bearer " + receiver.token}};
  request.body_sink = &opening;
  // Lifts the limit on the response body, which is several GiB here and goes to the sink instead
  // of being collected.
  request.body_limit.max_bytes = SIZE_MAX;
  const net::Client client;
  const auto response = co_await client.request(std::move(request));
  response.ensure_success();
  // Runs after the whole response has arrived and before the count is returned, so an exception
  // raised on finishing prevents a byte count from being reported.
  co_await opening.finish();
  co_return counted->received;
}

// Drives one coroutine to its end on a private io_context in the calling thread. io.run() returns
// when no work is left; the future then yields the result or rethrows the coroutine's exception,
// which main catches.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

// VmHWM of a process, in KiB.
std::uint64_t peak_rss_kib(pid_t pid) {
  // The kernel lists the value as text with a unit. From "VmHWM:   12345 kB", substr(6) drops the
  // label, and stoull skips the blanks and stops at the unit, giving 12345.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stoull(line.substr(6));
  }
  // Reached when the status file cannot be read or has no such line, as for a process that has
  // already ended.
  return 0;
}

pid_t start_relay(const fs::path& folder) {
  std::vector<std::string> args = {TARQ_DEV_RELAY_BINARY,
                                   "--state",
                                   (folder / "state").string(),
                                   "--port-file",
                                   (folder / "port").string(),
                                   "--auto-approve",
                                   "--admin-token",
                                   test::kAdminToken};
  // The pointers refer to the strings in `args`, which must therefore stay unchanged until the
  // spawn call. posix_spawn finds the end of the list by the null pointer.
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn tarq-dev-relay");
    std::exit(1);
  }
  // The child is left running; the caller has to stop it and wait for it.
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t gib = 4;
  if (argc == 3 && std::strcmp(argv[1], "--gib") == 0)
    gib = std::stoull(argv[2]);
  const std::uint64_t envelope = gib * 1024 * kMiB;
  // For 4 GiB this is 4294967296 - 127 = 4294967169 bytes, the exact count that download() must
  // return for the result to pass.
  const std::uint64_t plaintext = envelope - 127;

  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/dev-relay-memory-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  const auto relay = start_relay(folder);
  // Stays at 1 if anything below throws, so a failed run still reaches the clean-up after the
  // catch block and reports failure.
  int status = 1;
  try {
    // Waits for the relay to publish its port, for at most 200 x 50 ms = 10 s.
    for (int tries = 0; !fs::exists(folder / "port") && tries < 200; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream port_file(folder / "port");
    std::string port;
    port_file >> port;
    const auto url = "http://127.0.0.1:" + port;

    const auto sender = test::link_device(url, "bench-sender", false);
    const auto receiver = test::link_device(url, "bench-receiver", false);
    // VmHWM is a high-water mark that the kernel raises as usage grows, so the baseline has to be
    // read before the transfer starts.
    const auto idle_kib = peak_rss_kib(relay);

    const auto started = Clock::now();
    const auto msg_id = run(upload(url, sender, receiver, plaintext));
    const auto uploaded = Clock::now();
    const auto opened = run(download(url, receiver, msg_id));
    const auto downloaded = Clock::now();
    // Read while the relay is still running, since its memory figures are gone once it has exited.
    const auto peak_kib = peak_rss_kib(relay);

    const auto seconds = [](auto from, auto to) {
      return std::chrono::duration<double>(to - from).count();
    };
    std::printf("dev relay, one %llu GiB envelope up and down (opened: %s)\n",
                static_cast<unsigned long long>(gib), opened == plaintext ? "yes" : "NO");
    // envelope / kMiB is a whole number, 4096 for 4 GiB, before the division by seconds: 8 s would
    // print 512.0 MiB/s.
    std::printf("  upload   %6.1f s  %7.1f MiB/s\n", seconds(started, uploaded),
                envelope / kMiB / seconds(started, uploaded));
    std::printf("  download %6.1f s  %7.1f MiB/s\n", seconds(uploaded, downloaded),
                envelope / kMiB / seconds(uploaded, downloaded));
    // The readings are in KiB, so the limit is 64 * 1024 = 65536, and a peak of exactly that
    // counts as missed.
    std::printf(
        "  relay peak RSS: %.1f MiB after linking (baseline), %.1f MiB after the transfer "
        "(%.2fx baseline; goal < 64 MiB: %s)\n",
        idle_kib / 1024.0, peak_kib / 1024.0, static_cast<double>(peak_kib) / idle_kib,
        peak_kib < 64 * 1024 ? "met" : "MISSED");
    status = opened == plaintext && peak_kib < 64 * 1024 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dev_relay_memory: %s\n", error.what());
  }
  // The relay is stopped and reaped before its folder is removed, so it cannot write there during
  // the removal.
  kill(relay, SIGTERM);
  int ended = 0;
  waitpid(relay, &ended, 0);
  util::shutdown_blocking_pool();
  fs::remove_all(folder);
  return status;
}
