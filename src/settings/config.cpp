/*
 * Turns the agent's settings from TOML text into a `Config` and back. Reading parses the whole
 * text into a tree, then walks it table by table with strict typed getters, and the first problem
 * ends it with an error. Writing produces the lines itself, so that it controls their order, and
 * must emit each key the reader requires. The load and persist functions put file access around
 * these two.
 */
#include "settings/config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <sstream>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "settings/data_paths.hpp"
#include "util/file_io.hpp"

namespace tarq::settings {
namespace {

// Starts with a space so that it can be appended directly to a message.
std::string position(const toml::node& node) {
  const auto& where = node.source().begin;
  return fmt::format(" at line {}, column {}", where.line, where.column);
}

std::string_view type_phrase(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "floating point";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "value";
  }
}

// Never returns, which lets the getters below use the typed node right after their check without
// testing for null. A quoted port gives "invalid type: string, expected u16 for key `local_port`"
// and the position.
[[noreturn]] void invalid_type(const toml::node& node, std::string_view expected,
                               std::string_view key) {
  throw Error(fmt::format("invalid type: {}, expected {} for key `{}`{}", type_phrase(node),
                          expected, key, position(node)));
}

// Reads the members of one table, refusing missing or mistyped required keys.
class TableReader {
 public:
  explicit TableReader(const toml::table& table) : table_(table) {}

  const toml::node* optional_node(std::string_view key) const { return table_.get(key); }

  const toml::node& required_node(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr)
      throw Error(fmt::format("missing field `{}`", key));
    return *node;
  }

  std::string string(std::string_view key) const { return as_string(required_node(key), key); }

  // Only absence gives nullopt; a key that is present with another type still throws.
  std::optional<std::string> optional_string(std::string_view key) const {
    const toml::node* node = optional_node(key);
    if (node == nullptr)
      return std::nullopt;
    return as_string(*node, key);
  }

  bool boolean(std::string_view key) const {
    const auto& node = required_node(key);
    // Nothing is converted: 1 or "true" is refused.
    if (!node.is_boolean())
      invalid_type(node, "a boolean", key);
    return node.as_boolean()->get();
  }

  std::uint16_t port(std::string_view key) const {
    const auto& node = required_node(key);
    if (!node.is_integer())
      invalid_type(node, "u16", key);
    const std::int64_t value = node.as_integer()->get();
    // Checked on the 64-bit value before narrowing, since 65536 would otherwise wrap to 0. The
    // range includes 0 itself.
    if (value < 0 || value > 0xffff) {
      throw Error(fmt::format("invalid value: integer `{}`, expected u16 for key `{}`{}", value,
                              key, position(node)));
    }
    return static_cast<std::uint16_t>(value);
  }

  // The reference points into the parsed tree and is good only as long as that tree.
  const toml::table& table(std::string_view key) const {
    const auto& node = required_node(key);
    if (!node.is_table())
      invalid_type(node, "a table", key);
    return *node.as_table();
  }

  const toml::array& array(std::string_view key) const {
    const auto& node = required_node(key);
    if (!node.is_array())
      invalid_type(node, "a sequence", key);
    return *node.as_array();
  }

 private:
  static std::string as_string(const toml::node& node, std::string_view key) {
    if (!node.is_string())
      invalid_type(node, "a string", key);
    return node.as_string()->get();
  }

  // Not a copy: the table must outlive the reader.
  const toml::table& table_;
};

WatchFolder read_watch_folder(const toml::node& node) {
  // The elements of the array may be of another type, as in `watch_folders = ["a"]`, which is
  // refused here under the array's key.
  if (!node.is_table())
    invalid_type(node, "a table", "watch_folders");
  const TableReader reader(*node.as_table());
  return WatchFolder{reader.string("path"), reader.string("recipient_agent_id"),
                     reader.string("filter")};
}

// toml++ keeps table keys sorted; the file's key order is ours, so each table is written
// by hand around toml++'s value formatting.
void append_key_values(
    std::string& out, std::initializer_list<std::pair<std::string_view, const toml::node*>> items) {
  for (const auto& [key, node] : items) {
    // A null node stands for an absent optional value, whose key is left out; the reader takes
    // that as nullopt again.
    if (node == nullptr)
      continue;
    std::ostringstream value;
    // The formatter supplies the quotes and escapes of strings, so a path with backslashes reads
    // back unchanged.
    value << toml::toml_formatter(*node, toml::format_flags::none);
    out += fmt::format("{} = {}\n", key, value.str());
  }
}

}  // namespace

Config parse_config(std::string_view toml_text) {
  // Declared outside the try because the readers below keep references into it until the function
  // returns.
  toml::table root;
  try {
    root = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    throw Error(fmt::format("TOML parse error at line {}, column {}: {}", where.line, where.column,
                            e.description()));
  }
  const TableReader top(root);
  Config config;
  // The defaults of `Config` do not fill gaps in a text: an empty one fails here with "missing
  // field `relay_url`". With several faults, the order of these reads decides which is reported.
  config.relay_url = top.string("relay_url");
  config.local_port = top.port("local_port");

  const TableReader auto_save(top.table("auto_save"));
  config.auto_save.enabled = auto_save.boolean("enabled");
  config.auto_save.folder = auto_save.optional_string("folder");

  for (const auto& entry : top.array("watch_folders")) {
    config.watch_folders.push_back(read_watch_folder(entry));
  }

  const TableReader monitor(top.table("monitor"));
  config.monitor.grafana_webhook = monitor.optional_string("grafana_webhook");
  config.monitor.generic_webhook = monitor.optional_string("generic_webhook");
  config.monitor.prometheus_enabled = monitor.boolean("prometheus_enabled");
  return config;
}

std::string serialize_config(const Config& config) {
  // The values are named locals because the writer takes pointers to them, which must stay valid
  // through the call.
  const toml::value<std::string> relay_url(config.relay_url);
  const toml::value<std::int64_t> local_port(config.local_port);
  std::string out;
  append_key_values(out, {{"relay_url", &relay_url}, {"local_port", &local_port}});
  // The reader requires this key, so an empty list is written out; without the line the file would
  // fail to load with "missing field `watch_folders`". It must come before the first table header,
  // or TOML would make it a key of that table.
  if (config.watch_folders.empty())
    out += "watch_folders = []\n";

  const toml::value<bool> enabled(config.auto_save.enabled);
  const std::optional<toml::value<std::string>> folder =
      config.auto_save.folder ? std::optional(toml::value<std::string>(*config.auto_save.folder))
                              : std::nullopt;
  out += "\n[auto_save]\n";
  append_key_values(out, {{"enabled", &enabled}, {"folder", folder ? &*folder : nullptr}});

  for (const auto& watch : config.watch_folders) {
    const toml::value<std::string> path(watch.path);
    const toml::value<std::string> recipient(watch.recipient_agent_id);
    const toml::value<std::string> filter(watch.filter);
    // Each header in double brackets appends one table to the array, so the folders keep their
    // order when read back.
    out += "\n[[watch_folders]]\n";
    append_key_values(out,
                      {{"path", &path}, {"recipient_agent_id", &recipient}, {"filter", &filter}});
  }

  const auto& monitor = config.monitor;
  const auto optional_value = [](const std::optional<std::string>& v) {
    return v ? std::optional(toml::value<std::string>(*v)) : std::nullopt;
  };
  // Kept in a local, since the address taken below must not be that of a temporary.
  const auto grafana = optional_value(monitor.grafana_webhook);
  const auto generic = optional_value(monitor.generic_webhook);
  const toml::value<bool> prometheus(monitor.prometheus_enabled);
  out += "\n[monitor]\n";
  append_key_values(out, {{"grafana_webhook", grafana ? &*grafana : nullptr},
                          {"generic_webhook", generic ? &*generic : nullptr},
                          {"prometheus_enabled", &prometheus}});
  return out;
}

Config load_config_from(const std::filesystem::path& path) {
  std::error_code ec;
  // Defaults only when the file is known to be missing. If the lookup itself fails, as with a
  // folder that may not be searched, the code goes on to the read instead of taking the settings
  // for absent.
  if (!std::filesystem::exists(path, ec) && !ec)
    return Config{};
  const std::string text = with_context("read " + platform::path_text_lossy(path), [&] {
    return util::read_file(path, util::kMaxDocumentBytes);
  });
  // Reading and parsing have contexts of their own, so the error tells an unreadable file from a
  // malformed one.
  return with_context("parse " + platform::path_text_lossy(path),
                      [&] { return parse_config(text); });
}

Config load_config() {
  return load_config_from(config_path());
}

void persist_config_to(const std::filesystem::path& path, const Config& config) {
  // The text is complete before the write starts, so a failure while building it leaves the old
  // file as it was.
  util::write_file_atomically(path, serialize_config(config));
}

void persist_config(const Config& config) {
  persist_config_to(config_path(), config);
}

}  // namespace tarq::settings
