#include "support/host_platform.hpp"

namespace tarq::test {

bool on_windows() {
  return true;
}

}  // namespace tarq::test
