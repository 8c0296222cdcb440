#include "support/host_platform.hpp"

namespace tarq::test {

bool on_windows() {
  return false;
}

}  // namespace tarq::test
