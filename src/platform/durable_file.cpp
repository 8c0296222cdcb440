#include "platform/durable_file.hpp"

#include <cstdint>
#include <span>

#include "platform/partial_file.hpp"

namespace tarq::platform {

void replace_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  PartialFile file(path, ExistingTarget::kReplace);
  file.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  file.commit();
}

}  // namespace tarq::platform
