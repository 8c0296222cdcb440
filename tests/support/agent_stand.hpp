#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "net/client_message.hpp"
#include "support/child_process.hpp"

// The development relay and the agent as the real programs, each in a folder of its own, for
// tests and benchmarks that watch the whole system work together.
namespace tarq::test {

// The relay program listening on 127.0.0.1 with its state in `state_dir`.
class RelayProcess {
 public:
  // Starts on `port` (0: any free port) and waits until it listens.
  explicit RelayProcess(std::filesystem::path state_dir, std::uint16_t port = 0);
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // Terminates it and returns its exit status.
  int stop();
  std::uint16_t port() const { return port_; }
  const std::string& url() const { return url_; }
  ChildProcess& process() { return *process_; }

  net::Response admin(std::string method, const std::string& path,
                      const std::optional<nlohmann::json>& body = std::nullopt) const;
  // Sends a command and waits for the agent's posted result; throws when none came.
  nlohmann::json command(const std::string& agent_id, const std::string& op,
                         const nlohmann::json& args = nlohmann::json::object()) const;

 private:
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
  std::string url_;
};

// What an agent's settings say beyond its relay and its save folder.
struct AgentOptions {
  bool prometheus_enabled = false;
};

// The agent program with `home` as its XDG data home, saving what arrives to `home/saved`.
class AgentProcess {
 public:
  AgentProcess(std::filesystem::path home, std::string relay_url, AgentOptions options = {});
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Starts it and waits until it runs; the first start links the device.
  void start();
  // Interrupts it and returns its exit status.
  int stop();
  bool running() const { return process_ != nullptr; }

  const std::string& agent_id() const { return agent_id_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return home_ / "TARQ"; }
  std::filesystem::path save_dir() const { return home_ / "saved"; }
  std::filesystem::path watch_dir() const { return home_ / "outbox"; }
  ChildProcess& process() { return *process_; }
  // Waits until the current run's local API has logged its address and returns its port;
  // throws when none came.
  std::uint16_t local_api_port();
  // The log of every run so far, the current one included.
  std::string log() const;
  // The environment that runs the agent program in this home.
  ChildProcess::Env environment() const;

 private:
  std::filesystem::path home_;
  std::string relay_url_;
  std::string agent_id_;
  std::string earlier_logs_;
  std::unique_ptr<ChildProcess> process_;
};

// Polls `condition` until it holds or `deadline` passes, collecting the output of `children`
// (null entries are skipped) in between.
bool eventually(const std::function<bool()>& condition,
                std::initializer_list<ChildProcess*> children,
                std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Waits until the relay reports the agent's event stream connected.
bool wait_online(const RelayProcess& relay, AgentProcess& agent,
                 std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Lowercase hex SHA-256 of a file's bytes.
std::string file_sha256(const std::filesystem::path& path);

// Writes `size` pseudo-random bytes to `path` through a temporary file in the system's
// temporary folder and a move, so that a watched folder sees it appear whole.
void write_random_file(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed);

}  // namespace tarq::test
