/*
 * Renders templates against a fixed set of variables and compares the whole text. A known name
 * between double braces is replaced by its value, and anything else must come through unchanged.
 */
#include "workflow/steps/template.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarq::workflow::steps {
namespace {

TEST(RenderTemplate, ReplacesKnownVariablesAndKeepsEverythingElse) {
  // Names are flat keys: trigger.filename is one key with a dot in it, not a path into an object.
  // Strings are inserted without quotes, other values as compact JSON.
  const std::map<std::string, nlohmann::json> vars = {
      {"trigger.filename", "report.csv"},
      {"who", "ops"},
      {"count", 3},
      {"ratio", 1.0},
      {"flag", true},
      {"nothing", nullptr},
      {"list", nlohmann::json::array({1, "a"})},
      {"object", {{"b", 2}, {"a", 1}}},
      {"inner space", "x"},
      {"nested", "{{who}}"},
  };
  // Blanks around a name are trimmed but those inside it count, and an unknown placeholder keeps
  // its own blanks. In "{{who}}}" the first "}}" closes the name, so one brace is left over.
  const struct {
    std::string text;
    std::string rendered;
  } cases[] = {
      {"plain text, no placeholder", "plain text, no placeholder"},
      {"Summarise {{ trigger.filename }} for {{who}}", "Summarise report.csv for ops"},
      {"Summarise {{ trigger.filename }} for {{ nobody }}",
       "Summarise report.csv for {{ nobody }}"},
      {"{{count}}/{{ratio}}/{{flag}}/{{nothing}}", "3/1.0/true/null"},
      {"{{list}} {{object}}", R"([1,"a"] {"a":1,"b":2})"},
      {"{{\t inner space \n}}", "x"},
      // Inserted text is not scanned again.
      {"{{nested}}", "{{who}}"},
      // A "{{" without its "}}" ends the scan; the rest stays as written.
      {"{{who}} then {{who", "ops then {{who"},
      {"}} {{who}}}", "}} ops}"},
      {"{{}}", "{{}}"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_template(c.text, vars), c.rendered) << c.text;
}

}  // namespace
}  // namespace tarq::workflow::steps
