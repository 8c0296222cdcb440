#include "main/service.hpp"

#include "base/error.hpp"

namespace tarq::main {

void install_service() {
  throw Error("install service: service registration is not available in this build yet");
}

void uninstall_service() {
  throw Error("uninstall service: service registration is not available in this build yet");
}

}  // namespace tarq::main
