#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "util/json/compact_writer.hpp"
#include "workflow/canonical_bytes.hpp"
#include "workflow/workflow_config.hpp"
#include "workflow/workflow_writer.hpp"

// Any document the strict reader accepts is written back, read again to the same value, and
// its canonical bytes are the compact form of its generic value without the signature.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarq::workflow;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  WorkflowConfig workflow;
  try {
    workflow = parse(text);
  } catch (const tarq::Error&) {
    return 0;
  }
  std::string pretty;
  try {
    pretty = to_pretty_json(workflow);
  } catch (const tarq::Error&) {
    return 0;  // a path that is not Unicode cannot be written
  }
  if (!(parse(pretty) == workflow))
    __builtin_trap();
  auto value = to_json_value(workflow);
  value.erase("signature");
  std::string compact;
  tarq::util::json::append_compact(compact, value);
  if (canonical_bytes(workflow) != compact)
    __builtin_trap();
  return 0;
}
