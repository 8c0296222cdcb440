#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "util/json/node.hpp"

namespace tarq::local_api {

// The settings shown to local tools: `relay_url`, `auto_save` (`folder` null when absent)
// and `watch_folders`, in that order; `local_port` and `monitor` stay private.
std::string settings_view_json(const settings::Config& config);

// A change to the two settings that local tools may make; absent or null keys change
// nothing and unknown keys are ignored.
struct SettingsPatch {
  std::optional<settings::AutoSave> auto_save;
  std::optional<std::vector<settings::WatchFolder>> watch_folders;
};

// Throws `util::json::ReadError` for JSON of the wrong shape ("missing field `enabled`
// at line 1 column 30").
SettingsPatch read_settings_patch(const util::json::Node& body);

}  // namespace tarq::local_api
