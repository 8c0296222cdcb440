/*
 * Converts settings to JSON for display and JSON to a settings patch. The view is assembled as
 * text in a fixed key order, while patches are read by records that tie key names to fields.
 * Reading changes no live settings; the caller applies the returned patch.
 */
#include "local_api/settings_json.hpp"

#include "util/json/record.hpp"
#include "util/json_string.hpp"

namespace tarq::settings {

// Readers of the two patchable settings, found by argument-dependent lookup.
void read_json(const util::json::Node& node, AutoSave& out) {
  // The fields are declared first, and the final `read` call fills them from the node.
  util::json::Record record("AutoSave");
  record.required("enabled", out.enabled);
  record.optional("folder", out.folder);
  record.read(node);
}

void read_json(const util::json::Node& node, WatchFolder& out) {
  util::json::Record record("WatchFolder");
  // All three keys are required, so one incomplete entry rejects the whole patch.
  record.required("path", out.path);
  record.required("recipient_agent_id", out.recipient_agent_id);
  record.required("filter", out.filter);
  record.read(node);
}

}  // namespace tarq::settings

namespace tarq::local_api {

std::string settings_view_json(const settings::Config& config) {
  std::string json = R"({"relay_url":)";
  // The helper adds the quotes and escapes the text, so the raw fragments end at the colon.
  util::append_json_string(json, config.relay_url);
  json += R"(,"auto_save":{"enabled":)";
  json += config.auto_save.enabled ? "true" : "false";
  json += R"(,"folder":)";
  if (config.auto_save.folder)
    util::append_json_string(json, *config.auto_save.folder);
  else
    json += "null";
  json += R"(},"watch_folders":[)";
  for (std::size_t i = 0; i < config.watch_folders.size(); ++i) {
    const auto& folder = config.watch_folders[i];
    // Every entry but the first brings its own leading comma; an empty list gives `[]`.
    json += i == 0 ? R"({"path":)" : R"(,{"path":)";
    util::append_json_string(json, folder.path);
    json += R"(,"recipient_agent_id":)";
    util::append_json_string(json, folder.recipient_agent_id);
    json += R"(,"filter":)";
    util::append_json_string(json, folder.filter);
    json += "}";
  }
  return json + "]}";
}

SettingsPatch read_settings_patch(const util::json::Node& body) {
  SettingsPatch patch;
  util::json::Record record("SettingsPatch");
  // The optionals keep an absent key apart from an empty list, which is a real change. Nested
  // values go through the `read_json` overloads above.
  record.optional("auto_save", patch.auto_save);
  record.optional("watch_folders", patch.watch_folders);
  record.read(body);
  return patch;
}

}  // namespace tarq::local_api
