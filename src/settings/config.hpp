#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::settings {

inline constexpr std::string_view kDefaultRelayUrl = "https://relay.tarq.example";
inline constexpr std::uint16_t kDefaultLocalPort = 49820;

// What the incoming-transfer handler does with received files.
struct AutoSave {
  bool enabled = false;
  std::optional<std::string> folder;
  bool operator==(const AutoSave&) const = default;
};

// One folder whose settled files are sent to another agent.
struct WatchFolder {
  std::string path;
  std::string recipient_agent_id;
  std::string filter;
  bool operator==(const WatchFolder&) const = default;
};

// Monitoring endpoints: stored and reported, nothing else.
struct MonitorConfig {
  std::optional<std::string> grafana_webhook;
  std::optional<std::string> generic_webhook;
  bool prometheus_enabled = false;
  bool operator==(const MonitorConfig&) const = default;
};

// The settings of agent.toml, in the order they are written.
struct Config {
  std::string relay_url{kDefaultRelayUrl};
  std::uint16_t local_port = kDefaultLocalPort;
  AutoSave auto_save;
  std::vector<WatchFolder> watch_folders;
  MonitorConfig monitor;
  bool operator==(const Config&) const = default;
};

// Strict reading: every required key present with its exact type, unknown keys ignored.
// Throws `Error` ("missing field `monitor`", "invalid type: …", a TOML syntax error).
Config parse_config(std::string_view toml_text);

// TOML text with every known key in declaration order; absent optional values omitted.
std::string serialize_config(const Config& config);

// The defaults when the file does not exist (nothing is written), else the parsed file.
Config load_config_from(const std::filesystem::path& path);
// `load_config_from(config_path())`.
Config load_config();

// Replaces the file atomically, creating its folder first.
void persist_config_to(const std::filesystem::path& path, const Config& config);
// `persist_config_to(config_path(), config)`.
void persist_config(const Config& config);

}  // namespace tarq::settings
