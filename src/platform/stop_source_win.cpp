#ifdef _WIN32

// Asio (through the stop source) brings in winsock2.h, which must come before windows.h.
#include <boost/asio/detail/socket_types.hpp>

#include <windows.h>

#include "platform/stop_source.hpp"
#include "platform/stop_source_native.hpp"

namespace tarq::platform {
namespace {

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      request_stop();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::shared_ptr<void> listen_for_interrupts(const boost::asio::any_io_executor&) {
  // Under the service manager there may be no console to listen to; the stop then comes
  // through the service's control handler alone, so a failure here is not fatal.
  SetConsoleCtrlHandler(on_console_event, TRUE);
  return std::shared_ptr<void>(nullptr,
                               [](void*) { SetConsoleCtrlHandler(on_console_event, FALSE); });
}

}  // namespace tarq::platform

#endif
