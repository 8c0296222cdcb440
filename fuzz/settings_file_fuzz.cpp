// agent.toml as a careless author or a damaged disk leaves it: any text either loads or fails
// with an error, and what loads is written back to text that loads to the same settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "settings/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarq::settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Config config;
  try {
    config = parse_config(text);
  } catch (const tarq::Error&) {
    return 0;
  }
  const std::string written = serialize_config(config);
  if (!(parse_config(written) == config))
    __builtin_trap();
  return 0;
}
