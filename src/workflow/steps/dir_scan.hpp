#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tarq::workflow::steps {

// Lists the regular files of `folder` whose names match `filter` (see
// `util::matches_name_filter`) as file entries {"mtime_ms", "name", "path", "size"}, in the
// order the system lists them; with `recursive`, a subfolder's files appear depth first at
// the subfolder's place. Links are never followed, and a missing folder lists nothing.
// Blocking; throws `tarq::Error` ("read_dir <folder>: …", or the system's reason when
// fetching an entry fails).
nlohmann::json scan_dir(const std::filesystem::path& folder, bool recursive,
                        std::string_view filter);

}  // namespace tarq::workflow::steps
