#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "support/run_async.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"
#include "workflow/engine/engine.hpp"
#include "workflow/engine/run_sources.hpp"
#include "workflow/steps/registry.hpp"
#include "workflow/store/run_store.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::workflow {
namespace {

using nlohmann::json;
using platform::path_from_text;
using test::names_in;
using test::read_text;
using test::write_text;

json step(std::uint32_t id, const char* type, json params) {
  return {
      {"id", id}, {"type", type}, {"params", std::move(params)}, {"policy", {{"max_attempts", 1}}}};
}

// Names outside ASCII travel from the workflow document through every file step and back
// into its results. On Windows a path built from the narrow text reads it in the ANSI code
// page, so "数据" would name some other file, or none.
TEST(NonAsciiPathsTest, ListCopyMoveAndArchiveTouchTheNamedFiles) {
  test::TempDir dir;
  const auto root = platform::path_text_or_throw(dir.path());
  const auto at = [&](const std::string& relative) { return path_from_text(root + relative); };
  write_text(at("/résumé/数据.txt"), "data");
  write_text(at("/résumé/lettre.txt"), "lettre");

  const json document = {
      {"id", "wf"},
      {"name", "Unicode"},
      {"steps",
       {step(1, "collect", {{"from_dir", root + "/résumé"}, {"output_var", "found"}}),
        step(2, "local_copy", {{"input_var", "found"}, {"to_dir", root + "/数据 copies"}}),
        step(3, "local_move",
             {{"from", root + "/résumé/lettre.txt"}, {"to", root + "/数据/résumé.txt"}}),
        step(
            4, "archive",
            {{"source", root + "/数据/résumé.txt"}, {"destination", root + "/archive résumé/"}})}}};

  test::TempDir store_dir;
  const auto store_path = store_dir / "runs.sqlite3";
  // The signature gate is not under test here: it lets every document through.
  const engine::SignatureCheck accept_all =
      [](const WorkflowConfig&) -> boost::asio::awaitable<void> { co_return; };
  const engine::Engine engine(steps::new_step_registry(), store::open_run_store(store_path),
                              engine::system_run_sources(), accept_all,
                              [](std::string_view) { return false; });
  const auto response = test::run_async(engine.run(parse(document.dump()), {}));
  ASSERT_EQ(response.status, engine::RunStatus::completed) << engine::to_json(response);

  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"archive résumé", "résumé", "数据", "数据 copies"}));
  EXPECT_EQ(names_in(at("/résumé")), std::vector<std::string>{"数据.txt"});
  EXPECT_EQ(names_in(at("/数据 copies")), (std::vector<std::string>{"lettre.txt", "数据.txt"}));
  EXPECT_EQ(read_text(at("/数据 copies/数据.txt")), "data");
  EXPECT_EQ(read_text(at("/数据/résumé.txt")), "lettre");
  EXPECT_EQ(read_text(at("/archive résumé/résumé.txt")), "lettre");

  // The results name the files in the same UTF-8 text.
  std::map<std::string, json> outputs;
  test::SqliteFile store(store_path);
  for (const auto& [key, value] : store.kv_rows()) {
    if (key.find(":step:") != std::string::npos)
      outputs[key.substr(key.size() - 1)] = json::parse(value).at("output");
  }
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_EQ(outputs.at("1").at("from_dir"), root + "/résumé");
  EXPECT_EQ(outputs.at("1").at("count"), 2);
  EXPECT_EQ(outputs.at("3").at(0).at("to"), root + "/数据/résumé.txt");
  EXPECT_EQ(outputs.at("4").at("destination"), root + "/archive résumé/résumé.txt");
}

}  // namespace
}  // namespace tarq::workflow
