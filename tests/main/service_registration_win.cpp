// The Windows registration, read back from the service control manager with its own query
// calls, and the registered agent run by that manager. Creating services needs administrator
// rights, which Wine grants.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_dir.hpp"
#include "platform/path_text.hpp"
#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/http_probe.hpp"
#include "support/link_relay.hpp"
#include "support/temp_dir.hpp"

namespace tarq::main {
namespace {

namespace fs = std::filesystem;
using test::agent_binary;
using test::run_child;

struct ServiceHandleClose {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleClose>;

ServiceHandle open_manager(DWORD access) {
  return ServiceHandle(OpenSCManagerW(nullptr, nullptr, access));
}

// The fields of QueryServiceConfigW that the registration sets, as wide texts.
struct RegisteredService {
  DWORD type = 0;
  DWORD start_type = 0;
  DWORD error_control = 0;
  std::wstring binary_path;
  std::wstring display_name;
  std::wstring account;
  std::wstring load_order_group;
  std::wstring dependencies;
  std::wstring description;
};

// nullopt when no service of that name exists; any other failure fails the test.
std::optional<RegisteredService> query_service(const wchar_t* name) {
  const auto manager = open_manager(SC_MANAGER_CONNECT);
  EXPECT_TRUE(manager) << "OpenSCManagerW failed with " << GetLastError();
  if (!manager)
    return std::nullopt;
  const ServiceHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_CONFIG));
  if (!service) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    return std::nullopt;
  }
  DWORD needed = 0;
  QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  EXPECT_TRUE(QueryServiceConfigW(service.get(), config, needed, &needed))
      << "QueryServiceConfigW failed with " << GetLastError();
  const auto text = [](const wchar_t* value) { return std::wstring(value ? value : L""); };
  RegisteredService found{config->dwServiceType,
                          config->dwStartType,
                          config->dwErrorControl,
                          text(config->lpBinaryPathName),
                          text(config->lpDisplayName),
                          text(config->lpServiceStartName),
                          text(config->lpLoadOrderGroup),
                          text(config->lpDependencies),
                          {}};

  QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  std::vector<BYTE> described(needed);
  auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(described.data());
  if (QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, described.data(), needed,
                           &needed))
    found.description = text(description->lpDescription);
  return found;
}

// The service's status as the manager reports it; a failed query fails the test.
SERVICE_STATUS_PROCESS service_status(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
      << "QueryServiceStatusEx failed with " << GetLastError();
  return status;
}

// Polls `done` until it holds, for at most `limit`; false when it never did. The bound only
// keeps a service that never gets there from hanging the suite.
template <class Condition>
bool eventually(Condition done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Waits until the service reports `state`; returns the last status seen.
SERVICE_STATUS_PROCESS wait_for_state(SC_HANDLE service, DWORD state) {
  SERVICE_STATUS_PROCESS status{};
  eventually([&] {
    status = service_status(service);
    return status.dwCurrentState == state;
  });
  return status;
}

// Stops and deletes the service `name` if it exists. A service that does not stop in time
// has its process ended, so that nothing the test started outlives it or keeps the
// registration (Wine deletes a service only once it stopped); other failures are left as
// they are.
void remove_service(const wchar_t* name) {
  const auto manager = open_manager(SC_MANAGER_CONNECT);
  if (!manager)
    return;
  const ServiceHandle service(
      OpenServiceW(manager.get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service)
    return;
  SERVICE_STATUS ignored{};
  ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored);
  const auto status = wait_for_state(service.get(), SERVICE_STOPPED);
  if (status.dwCurrentState != SERVICE_STOPPED) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId);
    if (process != nullptr) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 30000);
      CloseHandle(process);
    }
  }
  DeleteService(service.get());
}

// Each test registers the real "TarqAgent" service, so it runs only where none exists and
// removes what it registered even when an expectation failed half-way: a registration left
// behind would fail every later run. One that existed before is never touched, since it may
// be a developer's real installation.
class WindowsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(query_service(L"TarqAgent"))
        << "a TarqAgent service was registered before this test started (a real installation, "
           "or one left by a run that was killed); the test leaves it alone and does not run. "
           "Remove it with `tarq-agent --uninstall-service` to run this test.";
    owns_registration_ = true;
  }
  void TearDown() override {
    if (owns_registration_)
      remove_service(L"TarqAgent");
  }

 private:
  bool owns_registration_ = false;
};

// A failed action: status 1, nothing on standard output, and the step with the system's
// message and code on standard error (the message's wording is the system's own).
void expect_os_failure(const test::ChildResult& result, const std::string& step, DWORD code) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Error: " + step +
                                     "\n\nCaused by:\n"
                                     "    0: an operating-system call failed\n    1: "))
      << result.err;
  EXPECT_NE(result.err.find("(os error " + std::to_string(code) + ")"), std::string::npos)
      << result.err;
}

// Installing from a folder whose name holds spaces, the way most installs under
// "Program Files" look: the registered command quotes the executable.
using WindowsServiceRegistration = WindowsServiceTest;

TEST_F(WindowsServiceRegistration, InstallRegistersTheDefinitionAndUninstallRemovesIt) {
  test::TempDir dir;
  const fs::path agent = dir / "Program Files test" / "tarq-agent.exe";
  fs::create_directories(agent.parent_path());
  fs::copy_file(agent_binary(), agent);

  const auto installed = run_child({agent.string(), "--install-service"});
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "installed Windows service 'TarqAgent'\n");
  EXPECT_EQ(installed.err, "");

  const auto service = query_service(L"TarqAgent");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(service->start_type, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(service->error_control, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(service->display_name, L"TARQ Desktop Agent");
  EXPECT_EQ(service->account, L"LocalSystem");
  EXPECT_EQ(service->load_order_group, L"");
  EXPECT_EQ(service->dependencies, L"");
  EXPECT_TRUE(service->description.starts_with(L"TARQ Managed File Transfer agent \u2014 see "))
      << fs::path(service->description).string();
  // The executable in quotes, as the system resolved it, then the flag.
  const std::wstring& command = service->binary_path;
  const auto closing = command.find(L'"', 1);
  ASSERT_TRUE(command.starts_with(L"\"") && closing != std::wstring::npos)
      << fs::path(command).string();
  EXPECT_EQ(command.substr(closing), L"\" --service");
  EXPECT_TRUE(fs::equivalent(fs::path(command.substr(1, closing - 1)), agent))
      << fs::path(command).string();

  expect_os_failure(run_child({agent.string(), "--install-service"}), "create_service", 1073);

  const auto removed = run_child({agent.string(), "--uninstall-service"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "uninstalled Windows service 'TarqAgent'\n");
  EXPECT_EQ(removed.err, "");
  EXPECT_FALSE(query_service(L"TarqAgent"));

  expect_os_failure(run_child({agent.string(), "--uninstall-service"}), "open_service", 1060);
}

// Sends the service manager's stop request and expects the service to report a clean stop.
void expect_clean_stop(SC_HANDLE service) {
  SERVICE_STATUS stopping{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stopping))
      << "ControlService failed with " << GetLastError();
  const auto stopped = wait_for_state(service, SERVICE_STOPPED);
  EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(stopped.dwServiceSpecificExitCode, 0u);
}

// The process `pid` ends soon after its service reported that it stopped.
void expect_process_ends(DWORD pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr)
    return;  // already gone
  EXPECT_EQ(WaitForSingleObject(process, 30000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the service's process " << pid << " still runs";
  CloseHandle(process);
}

// The data folder of the agent that the service manager runs, as the local system account.
// Wine runs services as the user who runs everything else, with that user's known folders;
// Windows gives the account the profile in the system folder.
fs::path service_data_folder() {
  if (test::under_wine())
    return platform::data_dir();
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_TRUE(length > 0 && length < MAX_PATH) << "GetSystemDirectoryW failed";
  return fs::path(std::wstring(system, length)) / "config" / "systemprofile" / "AppData" / "Local" /
         "TARQ";
}

// The settings of the agent under the service: its relay and its local API's port.
std::string service_settings(const std::string& relay_url, std::uint16_t port) {
  return "relay_url = \"" + relay_url + "\"\nlocal_port = " + std::to_string(port) +
         "\nwatch_folders = []\n[auto_save]\nenabled = false\n[monitor]\n"
         "prometheus_enabled = false\n";
}

bool answers_health(std::uint16_t port) {
  try {
    return test::http_exchange(port, test::http_request("GET", "/health", port)).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// The service runs the agent with the data folder of its account, which the test fills and
// removes again; a folder that existed before belongs to someone and is left alone.
class WindowsServiceRun : public WindowsServiceTest {
 protected:
  void SetUp() override {
    WindowsServiceTest::SetUp();
    if (HasFatalFailure())
      return;
    ASSERT_FALSE(fs::exists(data_folder_))
        << platform::path_text_lossy(data_folder_)
        << " existed before this test started (the data of a real agent, or left by a run that "
           "was killed); the test leaves it alone and does not run";
    owns_data_folder_ = true;
  }
  void TearDown() override {
    // The service first, so that its agent no longer writes to the folder.
    WindowsServiceTest::TearDown();
    if (!owns_data_folder_)
      return;
    std::error_code error;
    fs::remove_all(data_folder_, error);
    EXPECT_FALSE(error) << "remove " << platform::path_text_lossy(data_folder_) << ": "
                        << error.message();
  }

  // Installs the agent as the service and starts it through the service manager.
  ServiceHandle install_and_start() {
    const auto installed = run_child({agent_binary(), "--install-service"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    const auto manager = open_manager(SC_MANAGER_CONNECT);
    ServiceHandle service(OpenServiceW(manager.get(), L"TarqAgent",
                                       SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
    EXPECT_TRUE(service) << "OpenServiceW failed with " << GetLastError();
    if (service && !StartServiceW(service.get(), 0, nullptr))
      ADD_FAILURE() << "StartServiceW failed with " << GetLastError();
    return service;
  }

  const fs::path data_folder_ = service_data_folder();

 private:
  bool owns_data_folder_ = false;
};

// A stop request from the service manager reaches the agent's clean shutdown, the same one
// Ctrl+C reaches in a console: the service stops with exit code 0, and its local API is gone.
TEST_F(WindowsServiceRun, StopRequestEndsTheAgentCleanly) {
  test::store_linked_identity(data_folder_);
  const auto port = test::free_local_port();
  const auto closed_port = test::free_local_port();
  test::write_text(data_folder_ / "agent.toml",
                   service_settings("http://127.0.0.1:" + std::to_string(closed_port), port));

  const auto service = install_and_start();
  ASSERT_TRUE(service);
  const auto running = wait_for_state(service.get(), SERVICE_RUNNING);
  ASSERT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_NE(running.dwControlsAccepted & SERVICE_ACCEPT_STOP, 0u);
  EXPECT_NE(running.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN, 0u);
  EXPECT_NE(running.dwProcessId, 0u);
  // Running is reported before the boot ends; the local API answering says the agent is up.
  ASSERT_TRUE(eventually([port] { return answers_health(port); }))
      << "the agent under the service never answered /health";

  expect_clean_stop(service.get());
  EXPECT_FALSE(answers_health(port));
  expect_process_ends(running.dwProcessId);
}

// A stop that comes while the agent still boots ends the service at once, as Ctrl+C ends a
// console run that has not finished booting. Here the boot waits for the device link to be
// approved, which may take days: a stop that waited for the boot would never finish.
TEST_F(WindowsServiceRun, StopRequestDuringTheBootEndsTheService) {
  test::ScriptedLinkRelay relay(100, {test::ScriptedLinkRelay::pending()});
  test::write_text(data_folder_ / "agent.toml",
                   service_settings(relay.url(), test::free_local_port()));

  const auto service = install_and_start();
  ASSERT_TRUE(service);
  const auto running = wait_for_state(service.get(), SERVICE_RUNNING);
  ASSERT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_TRUE(eventually([&relay] { return relay.polls() > 0; }))
      << "the agent under the service never asked whether its link was approved";

  expect_clean_stop(service.get());
  expect_process_ends(running.dwProcessId);
}

// A run that fails stops the service by itself, with the agent's exit status as the
// service's own exit code: the manager shows that it failed, not that it was stopped.
TEST_F(WindowsServiceRun, AFailedBootStopsTheServiceWithTheAgentsStatus) {
  test::write_text(data_folder_ / "agent.toml", "local_port = \"not a port\"\n");

  const auto service = install_and_start();
  ASSERT_TRUE(service);
  const auto stopped = wait_for_state(service.get(), SERVICE_STOPPED);
  EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(stopped.dwServiceSpecificExitCode, 1u);
}

}  // namespace
}  // namespace tarq::main
