/*
 * Copies the input to the output in one left-to-right pass, swapping placeholders for values from
 * the map and shrinking the view past each one.
 */
#include "workflow/steps/template.hpp"

#include "text/ascii.hpp"

namespace tarq::workflow::steps {

std::string render_template(std::string_view rest,
                            const std::map<std::string, nlohmann::json>& vars) {
  std::string out;
  out.reserve(rest.size());
  for (;;) {
    const auto open = rest.find("{{");
    if (open == std::string_view::npos)
      break;
    const auto close = rest.find("}}", open + 2);
    if (close == std::string_view::npos)
      break;
    out.append(rest.substr(0, open));
    // The name runs from the first "{{" to the next "}}", so "{{ a {{ b }}" looks up "a {{ b".
    const std::string name(text::trim_whitespace(rest.substr(open + 2, close - open - 2)));
    const auto value = vars.find(name);
    if (value == vars.end())
      out.append(rest.substr(open, close + 2 - open));
    else if (value->second.is_string())
      out.append(value->second.get_ref<const std::string&>());
    else
      out.append(value->second.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    rest.remove_prefix(close + 2);
  }
  out.append(rest);
  return out;
}

}  // namespace tarq::workflow::steps
