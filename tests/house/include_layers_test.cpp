// The floors of the house: which source folder may include which. Dependencies point down;
// a folder that is not in the table must be placed in it before it can be built on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace tarq {
namespace {

// Every folder with the folders below it that it may include; its own files it always may.
// Every folder above the ground may also stand on the ground floors: base, text and
// metrics (the counters that any folder bumps).
const std::set<std::string> kGround = {"base", "text", "metrics"};
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"base", {}},
    {"text", {"base"}},
    {"metrics", {"base"}},
    {"platform", {"base"}},
    {"util", {"base", "platform"}},
    {"crypto", {"base", "util"}},
    {"settings", {"base", "platform", "util"}},
    {"net", {"base", "platform", "util", "crypto"}},
    {"vault", {"base", "platform", "util", "crypto", "settings"}},
    {"ws", {"base", "platform", "util", "crypto", "settings", "net"}},
    {"workflow", {"base", "platform", "util", "crypto"}},
    {"workflow/store", {"base", "platform", "util"}},
    {"workflow/steps", {"base", "platform", "util", "crypto", "settings", "net"}},
    {"workflow/engine", {"base", "util", "crypto", "workflow", "workflow/store", "workflow/steps"}},
    {"workflow/runtime",
     {"base", "platform", "util", "crypto", "workflow", "workflow/store", "workflow/steps",
      "workflow/engine"}},
    {"workflow/triggers",
     {"base", "platform", "util", "crypto", "ws", "workflow", "workflow/store", "workflow/steps",
      "workflow/engine", "workflow/runtime"}},
    {"workflow/boot",
     {"base", "platform", "util", "crypto", "workflow", "workflow/store", "workflow/steps",
      "workflow/engine", "workflow/runtime", "workflow/triggers"}},
    {"local_api",
     {"base", "platform", "util", "settings", "net", "workflow", "workflow/store",
      "workflow/engine", "workflow/runtime", "workflow/triggers"}},
    // The relay's REST calls; it serves the catalogue's relay source and key fetcher.
    {"api",
     {"base", "platform", "util", "crypto", "settings", "net", "workflow", "workflow/runtime"}},
    {"auth", {"base", "platform", "util", "crypto", "settings", "net", "vault", "api"}},
    {"heartbeat", {"base", "platform", "util", "settings", "net", "api"}},
    {"transfer", {"base", "platform", "util", "crypto", "settings", "net", "ws", "api"}},
    // The step kinds that need the relay.
    {"relay_steps",
     {"base", "platform", "util", "crypto", "settings", "net", "api", "transfer", "workflow",
      "workflow/steps"}},
    {"commands",
     {"base", "platform", "util", "crypto", "settings", "net", "api", "ws", "transfer", "workflow",
      "workflow/store", "workflow/steps", "workflow/engine", "workflow/runtime",
      "workflow/triggers"}},
    // The entry is the roof: it may include everything, and nothing includes it.
    {"main",
     {"base",
      "platform",
      "util",
      "crypto",
      "settings",
      "net",
      "vault",
      "workflow",
      "workflow/store",
      "workflow/steps",
      "workflow/engine",
      "workflow/runtime",
      "workflow/triggers",
      "workflow/boot",
      "local_api",
      "ws",
      "api",
      "auth",
      "heartbeat",
      "transfer",
      "relay_steps",
      "commands"}},
};

// The folder a source path belongs to: the top folder, or the sub-folder of workflow/
// (whose own top-level files are the workflow documents).
std::string folder_of(const std::string& path) {
  const auto slash = path.find('/');
  if (slash == std::string::npos)
    return {};
  const std::string top = path.substr(0, slash);
  if (top != "workflow")
    return top;
  const auto next = path.find('/', slash + 1);
  return next == std::string::npos ? top : path.substr(0, next);
}

TEST(IncludeLayers, EveryIncludePointsDown) {
  const std::filesystem::path src = std::filesystem::path(TARQ_SOURCE_DIR) / "src";
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp"))
      continue;
    ++files;
    const std::string path = entry.path().lexically_relative(src).generic_string();
    const std::string from = folder_of(path);
    const auto allowed = kMayInclude.find(from);
    ASSERT_NE(allowed, kMayInclude.end())
        << "src/" << path << ": its folder `" << from << "` has no floor in the table";
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include))
        continue;
      const std::string to = folder_of(match[1].str());
      const bool on_ground = kGround.contains(to) && !kGround.contains(from);
      EXPECT_TRUE(to == from || on_ground || allowed->second.contains(to))
          << "src/" << path << ":" << number << " includes " << match[1] << ": `" << from
          << "` may not include `" << to << "`";
    }
  }
  EXPECT_GT(files, 100u) << "no sources found under " << src;
}

}  // namespace
}  // namespace tarq
