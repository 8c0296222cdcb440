#ifdef _WIN32

// Asio (through the stop source) brings in winsock2.h, which must come before windows.h.
#include <boost/asio/detail/socket_types.hpp>

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "platform/service_command_line.hpp"
#include "platform/service_manager.hpp"
#include "platform/stop_source.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_error.hpp"

namespace tarq::platform {
namespace {

constexpr wchar_t kServiceName[] = L"TarqAgent";
constexpr wchar_t kDisplayName[] = L"TARQ Desktop Agent";
// A slow boot (the device link waits for an approval) must not look like a hung start.
constexpr DWORD kPendingWaitHintMs = 30000;

// The error of a failed Win32 call, read from GetLastError() at once.
Error os_error(std::string context) {
  const DWORD code = GetLastError();
  return Error({std::move(context), "an operating-system call failed", system_error_text(code)});
}

struct ServiceHandleClose {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleClose>;

std::string current_executable_text() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      throw os_error("current_exe");
    if (length < buffer.size())
      return with_context("current_exe", [&] {
        return path_text_or_throw(std::filesystem::path(std::wstring(buffer.data(), length)));
      });
    buffer.resize(buffer.size() * 2);
  }
}

std::string service_label() {
  return "Windows service 'TarqAgent'";
}

// The dispatcher calls back on threads of its own; these carry the run and its outcome.
struct ServiceRun {
  const std::function<int()>* run = nullptr;
  int status = 0;
  SERVICE_STATUS_HANDLE handle = nullptr;
  // Counted on the control handler's thread and on the service's own.
  std::atomic<DWORD> checkpoint = 0;
};

ServiceRun& service_run() {
  static ServiceRun state;
  return state;
}

void report_state(DWORD state, int exit_status = 0) {
  auto& run = service_run();
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  if (exit_status != 0) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_status);
  }
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? ++run.checkpoint : 0;
  status.dwWaitHint = pending ? kPendingWaitHintMs : 0;
  SetServiceStatus(run.handle, &status);
}

DWORD WINAPI on_service_control(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report_state(SERVICE_STOP_PENDING);
      request_stop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, LPWSTR*) {
  auto& run = service_run();
  run.handle = RegisterServiceCtrlHandlerExW(kServiceName, on_service_control, nullptr);
  if (run.handle == nullptr) {
    run.status = 1;
    return;
  }
  report_state(SERVICE_START_PENDING);
  // The agent answers a stop from the first moment (a stop during the boot ends the run at
  // once), so it counts as running at once.
  report_state(SERVICE_RUNNING);
  run.status = (*run.run)();
  report_state(SERVICE_STOPPED, run.status);
}

}  // namespace

std::string install_service(std::string_view description) {
  const std::wstring command = wide_from_utf8(windows_service_command(current_executable_text()));
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager)
    throw os_error("open service manager");
  const ServiceHandle service(
      CreateServiceW(manager.get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service)
    throw os_error("create_service");
  // The description is a courtesy: the service works without it.
  std::wstring description_text = wide_from_utf8(description);
  SERVICE_DESCRIPTIONW service_description{description_text.data()};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &service_description);
  return service_label();
}

std::string uninstall_service() {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager)
    throw os_error("open service manager");
  const ServiceHandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_STOP | DELETE));
  if (!service)
    throw os_error("open_service");
  // A service that is not running is deleted all the same.
  SERVICE_STATUS ignored{};
  ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored);
  if (!DeleteService(service.get()))
    throw os_error("delete service");
  return service_label();
}

int run_as_service(const std::function<int()>& run) {
  service_run().run = &run;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), service_main},
                                  {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    // Started with --service from a console rather than by the service manager: the same
    // agent run in the foreground.
    if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
      return run();
    throw os_error("start service dispatcher");
  }
  return service_run().status;
}

}  // namespace tarq::platform

#endif
