// Resident memory of a linked agent at rest: the real binary booted against a local relay
// stand-in over TLS (the REST client's TLS context with the system's trust store loaded, and
// the event stream subscribed over wss), then left idle for a few seconds. Prints VmRSS and
// VmHWM from /proc against the goal of 10 MiB, with the resident pages split into anonymous
// memory (heap, stacks) and file-backed pages (the program's and the shared libraries' code,
// largely shared with other processes).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/http_probe.hpp"
#include "support/link_relay.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/test_websocket_server.hpp"

namespace {

using namespace tarq;

constexpr double kGoalMiB = 10;

// A field of /proc/<pid>/<file> ("status": VmRSS, VmHWM …; "smaps_rollup": Pss) in KiB; 0
// when it cannot be read.
long proc_kib(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":"))
      return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main() {
  const auto certificates = test::make_test_certificates("IP:127.0.0.1");
  std::atomic<bool> subscribed = false;
  test::TestWebSocketServer relay(
      [&](test::WsPeer& peer) {
        if (!peer.accept())
          return;  // a REST call: the stand-in has no workflows for it
        while (peer.read_text())
          subscribed = true;
      },
      test::ServerTls{certificates.server_certificate_pem, certificates.server_key_pem});

  test::TempDir home;
  // The system's trust store plus the stand-in's authority, as the agent would load it.
  const auto bundle = home / "ca-bundle.pem";
  test::write_text(bundle, read_file("/etc/ssl/certs/ca-certificates.crt") + certificates.ca_pem);
  test::store_linked_identity(home / "TARQ");
  test::write_text(home / "TARQ/agent.toml",
                   "relay_url = \"" + relay.relay_url() +
                       "\"\nlocal_port = " + std::to_string(test::free_local_port()) +
                       "\nwatch_folders = []\n[auto_save]\nenabled = false\n[monitor]\n"
                       "prometheus_enabled = false\n");

  test::ChildProcess agent({test::agent_binary(), "run"}, {{"XDG_DATA_HOME", home.path().string()},
                                                           {"NO_COLOR", "1"},
                                                           {"TARQ_LOG", std::nullopt},
                                                           {"SSL_CERT_FILE", bundle.string()}});
  if (!agent.wait_for_output("agent running")) {
    std::fprintf(stderr, "agent did not boot:\n%s\n", agent.out_so_far().c_str());
    return 1;
  }
  for (int i = 0; i < 100 && !subscribed; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!subscribed) {
    std::fprintf(stderr, "the event stream did not subscribe:\n%s\n", agent.out_so_far().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double rss = proc_kib(agent.pid(), "status", "VmRSS") / 1024.0;
  const double peak = proc_kib(agent.pid(), "status", "VmHWM") / 1024.0;
  const double anon = proc_kib(agent.pid(), "status", "RssAnon") / 1024.0;
  const double file = proc_kib(agent.pid(), "status", "RssFile") / 1024.0;
  // Shared pages counted in proportion to the processes that map them.
  const double proportional = proc_kib(agent.pid(), "smaps_rollup", "Pss") / 1024.0;
  agent.send_signal(SIGINT);
  agent.wait();
  std::printf(
      "idle linked agent: VmRSS %.1f MiB (anonymous %.1f, file-backed %.1f), VmHWM %.1f MiB, "
      "Pss %.1f MiB (goal < %.0f MiB: VmRSS ratio %.2f)\n",
      rss, anon, file, peak, proportional, kGoalMiB, rss / kGoalMiB);
  return 0;
}
