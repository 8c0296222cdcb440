/*
 * Runs the relay and the agent as child processes and learns what they chose for themselves, such
 * as ports and the agent's id, from a port file and from their logs. A relay is started by its
 * constructor; an agent only gets its settings file there and runs from `start()` to `stop()`,
 * which may be repeated. `eventually` is the shared polling loop, used to wait for the local API's
 * address and for the relay to report an agent online. The last two functions make large test
 * files and hash them in blocks, without holding a whole file in memory.
 */
#include "support/agent_stand.hpp"

#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/relay_device.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"

namespace tarq::test {
namespace {

constexpr auto kStartDeadline = std::chrono::seconds(60);

// JSON's escapes for quotes and backslashes are valid in a TOML basic string too, so the result
// can be pasted into `agent.toml`.
std::string quoted(const std::filesystem::path& path) {
  return nlohmann::json(path.string()).dump();
}

// The value after `key=` on the first line that has it, without quotes.
std::optional<std::string> logged_value(const std::string& log, const std::string& line_text,
                                        const std::string& key) {
  const auto line = log.find(line_text);
  if (line == std::string::npos)
    return std::nullopt;
  const auto at = log.find(key + "=", line);
  if (at == std::string::npos)
    return std::nullopt;
  auto begin = at + key.size() + 1;
  // The value ends at a space or line end, or at the end of the log if neither follows. For
  // `agent_id="x7"` the cut gives `"x7"`, four characters, and `substr(1, 2)` below leaves x7.
  auto end = log.find_first_of(" \n", begin);
  std::string value = log.substr(begin, end - begin);
  if (value.size() >= 2 && value.front() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

RelayProcess::RelayProcess(std::filesystem::path state_dir, std::uint16_t port) {
  const auto port_file = state_dir / "port";
  std::filesystem::create_directories(state_dir);
  // A port file left by an earlier run in the same folder would otherwise be read as this run's
  // port. The rest of the folder is left as it is.
  std::filesystem::remove(port_file);
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{TARQ_DEV_RELAY_BINARY, "--state", state_dir.string(), "--listen",
                               "127.0.0.1:" + std::to_string(port), "--port-file",
                               port_file.string(), "--auto-approve", "--admin-token", kAdminToken});
  // If this throws, the destructor does not run, as the object was never complete; the `process_`
  // member is still destroyed.
  if (!process_->wait_for_output("dev relay listening on", kStartDeadline))
    throw std::runtime_error("the relay did not start: " + process_->out_so_far());
  // Read back even when a port was given, because with 0 the number is known only once the relay
  // listens. That is why it comes after the wait.
  port_ = static_cast<std::uint16_t>(std::stoi(read_text(port_file)));
  url_ = "http://127.0.0.1:" + std::to_string(port_);
}

// `stop()` clears `process_`, so a relay that was stopped by hand is not signalled again here.
RelayProcess::~RelayProcess() {
  if (process_)
    stop();
}

// Needs a running process: it dereferences `process_`, which is null after the first call. The
// status is taken before the reset destroys the child.
int RelayProcess::stop() {
  process_->send_signal(SIGTERM);
  const int status = process_->wait().status;
  process_.reset();
  return status;
}

net::Response RelayProcess::admin(std::string method, const std::string& path,
                                  const std::optional<nlohmann::json>& body) const {
  // The status is not checked here; `command` has to see a 409 to know that it should try again.
  return exchange(admin_request(url_, std::move(method), path, body));
}

nlohmann::json RelayProcess::command(const std::string& agent_id, const std::string& op,
                                     const nlohmann::json& args) const {
  const nlohmann::json request = {
      {"agentId", agent_id}, {"op", op}, {"args", args}, {"waitMs", 30000}};
  // 409: the agent's event stream is between connections; it comes back by itself.
  net::Response answer;
  // 120 attempts with 500 ms between them give about 60 seconds, plus the time of the requests.
  // Any status but 409 ends the loop at once, and a 409 that outlasts it is thrown below like
  // other failures.
  for (int attempt = 0; attempt < 120; ++attempt) {
    answer = admin("POST", "/admin/commands", request);
    if (answer.status != 409)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (answer.status != 200)
    throw std::runtime_error("command " + op + " to " + agent_id + ": " +
                             std::to_string(answer.status) + " " + answer.body);
  return json_of(answer)["result"];
}

AgentProcess::AgentProcess(std::filesystem::path home, std::string relay_url, AgentOptions options)
    : home_(std::move(home)), relay_url_(std::move(relay_url)) {
  // `local_port = 0` leaves the choice of port to the system, so agents can run side by side;
  // `local_api_port()` later finds the number in the log.
  write_text(data_dir() / "agent.toml",
             "relay_url = \"" + relay_url_ +
                 "\"\nlocal_port = 0\nwatch_folders = []\n[auto_save]\nenabled = true\n"
                 "folder = " +
                 quoted(save_dir()) + "\n[monitor]\nprometheus_enabled = " +
                 (options.prometheus_enabled ? "true" : "false") + "\n");
}

AgentProcess::~AgentProcess() {
  if (process_)
    stop();
}

ChildProcess::Env AgentProcess::environment() const {
  // XDG_DATA_HOME must agree with `data_dir()`, where the constructor put `agent.toml`. NO_COLOR
  // keeps colour codes out of the log, which is searched for plain text such as `agent_id=`.
  return {{"XDG_DATA_HOME", home_.string()},
          {"NO_COLOR", "1"},
          {"TARQ_LOG", std::nullopt},
          {"TARQ_VAULT_BACKEND", "file"}};
}

void AgentProcess::start() {
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{agent_binary(), "run"},
                                            environment());
  // On a throw `process_` stays set, so the destructor still stops the child.
  if (!process_->wait_for_output("agent running", kStartDeadline))
    throw std::runtime_error("the agent did not start: " + process_->out_so_far());
  // The id is taken from the log of the first start and kept, so later starts don't look for a
  // `device linked` line.
  if (agent_id_.empty()) {
    const auto id = logged_value(process_->out_so_far(), "device linked", "agent_id");
    if (!id)
      throw std::runtime_error("the agent did not log its link: " + process_->out_so_far());
    agent_id_ = *id;
  }
}

int AgentProcess::stop() {
  process_->send_signal(SIGINT);
  const auto result = process_->wait();
  // Saved before the reset, as `log()` can read only the current child's output directly and joins
  // it to this text.
  earlier_logs_ += result.out;
  process_.reset();
  return result.status;
}

std::uint16_t AgentProcess::local_api_port() {
  std::optional<std::string> address;
  const auto listening = [&] {
    // Searches the current run's output, not `log()`, which would give the address of an earlier
    // run first.
    address = logged_value(process_->out_so_far(), "local api listening", "addr");
    return address.has_value();
  };
  const auto colon = process_ && eventually(listening, {process_.get()}, kStartDeadline)
                         ? address->rfind(':')
                         : std::string::npos;
  if (colon == std::string::npos)
    throw std::runtime_error("the agent did not log its local api's address: " + log());
  return static_cast<std::uint16_t>(std::stoi(address->substr(colon + 1)));
}

std::string AgentProcess::log() const {
  return process_ ? earlier_logs_ + process_->out_so_far() : earlier_logs_;
}

bool eventually(const std::function<bool()>& condition,
                std::initializer_list<ChildProcess*> children, std::chrono::milliseconds deadline) {
  // The steady clock is not moved by changes to the system time, which could otherwise cut the
  // wait short or stretch it.
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    // Comes after the condition, so the condition is tried at least once even with a zero
    // deadline.
    if (std::chrono::steady_clock::now() >= until)
      return false;
    bool drained = false;
    for (auto* child : children) {
      if (child != nullptr) {
        child->drain(std::chrono::milliseconds(100));
        drained = true;
      }
    }
    // With no child to drain, this sleep keeps the loop from spinning.
    if (!drained)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The agent must have been started: `process()` dereferences its child, and the id that is
// compared is empty before the first start.
bool wait_online(const RelayProcess& relay, AgentProcess& agent,
                 std::chrono::milliseconds deadline) {
  const auto online = [&] {
    for (const auto& row : json_of(relay.admin("GET", "/admin/agents"))) {
      if (row.value("agentId", "") == agent.agent_id())
        return row.value("online", false);
    }
    // An agent the relay does not list yet counts as offline, so polling goes on.
    return false;
  };
  return eventually(online, {&agent.process()}, deadline);
}

std::string file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + path.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the end-of-file state, yet its bytes still
    // count. A file of 1.5 MiB gives 1048576 and then 524288 bytes; an empty one adds 0 and gets
    // the digest of no data.
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return util::hex_encode({digest, length});
}

void write_random_file(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed) {
  // The seed is part of the name, so files of the same name but different seeds can be written at
  // once without sharing a staging file.
  const auto staging = std::filesystem::temp_directory_path() /
                       (path.filename().string() + "." + std::to_string(seed) + ".part");
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed);
    // 2^17 words of 8 bytes make blocks of 1 MiB. The generator depends on the seed alone, so
    // equal seeds and sizes give equal bytes on machines with the same byte order.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < size;) {
      for (auto& word : block)
        word = random();
      // Trims the last block, so the file has exactly `size` bytes; a size of 0 skips the loop and
      // leaves an empty file.
      const auto count = std::min<std::uint64_t>(size - written, block.size() * sizeof(block[0]));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
      written += count;
    }
    if (!out)
      throw std::runtime_error("cannot write " + staging.string());
  }
  std::filesystem::create_directories(path.parent_path());
  // The stream's scope has ended, so the file is closed and complete before it moves. Both paths
  // have to be on one file system, as a rename can't cross to another.
  std::filesystem::rename(staging, path);
}

}  // namespace tarq::test
