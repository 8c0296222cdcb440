#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/workflow_config.hpp"

namespace tarq::workflow::runtime {

// The workflows of the ".json" files in `dir`, in file-name order. A missing folder holds
// none; a file that cannot be read (not a regular file, over 16 MiB) or parsed, or whose id
// an earlier file already declared, is logged and skipped. Throws "read_dir <dir>: …" when
// the folder cannot be listed. Blocking.
std::vector<WorkflowConfig> load_workflow_dir(const std::filesystem::path& dir);

// The cache file name of a workflow id without ".json": ASCII letters, digits and "-"
// kept, every other character (a whole UTF-8 sequence counting as one) replaced by "_".
std::string cache_file_stem(std::string_view workflow_id);

// Mirrors `workflows` into the cache folder `dir`: removes ".json" files of workflows not
// in the list, then writes each workflow's indented document, replacing the file whole.
// The first write failure stops it. Blocking.
void persist_workflow_cache(const std::filesystem::path& dir,
                            const std::vector<WorkflowConfig>& workflows);

}  // namespace tarq::workflow::runtime
