// Peak resident memory of receiving a sealed transfer through the incoming listener (download,
// open, write to a partial file, rename) from a loopback relay stand-in, for a 64 MiB and a
// 4 GiB file, each in a child process of its own (this program run with --child): goal under
// 64 MiB, and the 4 GiB run within 8 MiB of the 64 MiB one. The baseline is the same download
// into a sink that drops the bytes, in a child of its own too. The envelopes are sealed while
// they are served by this process; the saved files go to a fresh folder under /tmp, removed
// at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "api/relay_client.hpp"
#include "crypto/p384.hpp"
#include "support/run_async.hpp"
#include "support/streamed_envelope.hpp"
#include "support/test_http_server.hpp"
#include "transfer/receive/incoming_listener.hpp"
#include "util/hex.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace tarq;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr const char* kAgentId = "agent-1";

// Takes the body and forgets it.
class DroppingSink final : public net::BodySink {
 public:
  asio::awaitable<void> write(std::span<const std::uint8_t>) override { co_return; }
  asio::awaitable<void> finish() override { co_return; }
};

// The child: receives message "m<size in MiB>" through the listener into `folder`
// ("listener") or drops it ("baseline"), and checks the saved size.
int run_child(const std::string& mode, const std::string& relay_url, const fs::path& folder,
              std::uint64_t mib, const std::string& scalar_hex) {
  const auto scalar = util::hex_decode(scalar_hex);
  if (!scalar)
    return 2;
  api::RelayClient relay(relay_url, "token");
  const auto msg_id = "m" + std::to_string(mib);
  try {
    if (mode == "baseline") {
      DroppingSink sink;
      test::run_async(relay.download_transfer(kAgentId, msg_id, "big.bin.pqc", sink));
      return 0;
    }
    util::BroadcastSender<ws::WsEvent> channel(256);
    transfer::receive::ListenerInputs inputs{
        .events = channel.subscribe(),
        .relay = relay,
        .agent_id = kAgentId,
        .secret_key = crypto::SecretBytes(std::span<const std::uint8_t>(*scalar)),
        .auto_save = std::make_shared<settings::Locked<settings::AutoSave>>(
            settings::AutoSave{true, folder.string()})};
    channel.send(ws::NewMessage{msg_id, "agent-s", "big.bin.pqc", 1});
    channel.close();
    test::run_async(transfer::receive::run_incoming_listener(std::move(inputs)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "receive_memory_bench: %s\n", error.what());
    return 1;
  }
  std::error_code error;
  return fs::file_size(folder / "big.bin", error) == mib * kMiB ? 0 : 1;
}

struct Run {
  long peak_kib = 0;  // 0 when the child failed
  double seconds = 0;
};

Run measure(const std::string& mode, const std::string& relay_url, std::uint64_t mib,
            const std::string& scalar_hex) {
  char pattern[] = "/tmp/tarq-receive-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const std::string mib_text = std::to_string(mib);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const char* self = "/proc/self/exe";
    ::execl(self, self, "--child", mode.c_str(), relay_url.c_str(), folder.c_str(),
            mib_text.c_str(), scalar_hex.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(folder);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    run.peak_kib = usage.ru_maxrss;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--child") {
    return run_child(argv[2], argv[3], argv[4], std::stoull(argv[5]), argv[6]);
  }

  const auto key = crypto::p384::generate();
  const auto public_key = crypto::p384::public_point(key.get());
  const auto scalar_hex = util::hex_encode(crypto::p384::secret_scalar(key.get()).span());
  // Serves "/download/agent-1/m<n>/…" as a fresh envelope of n MiB.
  test::TestHttpServer relay([&public_key](const test::ReceivedRequest& request) {
    const std::string prefix = "/download/agent-1/m";
    if (!request.target.starts_with(prefix))
      return test::Reply{.status = 204};
    const auto mib = std::stoull(request.target.substr(prefix.size()));
    auto envelope = std::make_shared<test::StreamedEnvelope>(public_key, mib * kMiB);
    return test::Reply{.streamed_size = envelope->size(),
                       .fill = [envelope](std::uint64_t offset, std::span<char> out) {
                         envelope->fill(offset, out);
                       }};
  });
  const std::string url = relay.url("");

  struct Row {
    std::uint64_t mib;
    Run baseline;
    Run listener;
  };
  Row rows[] = {{64, {}, {}}, {4096, {}, {}}};
  for (auto& row : rows) {
    row.baseline = measure("baseline", url, row.mib, scalar_hex);
    row.listener = measure("listener", url, row.mib, scalar_hex);
    if (row.baseline.peak_kib == 0 || row.listener.peak_kib == 0) {
      std::printf("receive_memory_bench: a child run failed\n");
      return 1;
    }
  }
  for (const auto& row : rows) {
    const double listener_mib = row.listener.peak_kib / 1024.0;
    const double baseline_mib = row.baseline.peak_kib / 1024.0;
    std::printf(
        "%5llu MiB: listener peak RSS %6.1f MiB (%5.1f s, %6.1f MiB/s); download only %6.1f MiB "
        "(%5.1f s); ratio %.2f\n",
        static_cast<unsigned long long>(row.mib), listener_mib, row.listener.seconds,
        row.mib / row.listener.seconds, baseline_mib, row.baseline.seconds,
        listener_mib / baseline_mib);
  }
  const double small = rows[0].listener.peak_kib / 1024.0;
  const double large = rows[1].listener.peak_kib / 1024.0;
  std::printf(
      "4 GiB peak RSS %.1f MiB (goal < 64 MiB) %s; %.1f MiB above the 64 MiB run "
      "(goal <= 8 MiB) %s\n",
      large, large < 64 ? "ok" : "MISSED", large - small, large - small <= 8 ? "ok" : "MISSED");
  return 0;
}
