/*
 * Gives the readers of both platforms the same error for a changed file.
 */
#include "platform/steady_file.hpp"
#include "base/error.hpp"

namespace tarq::platform {

void SteadyFileReader::fail_changed() const {
  throw Error("changed while sending", ErrorKind::kIo);
}

}  // namespace tarq::platform
