// The Windows registration, read back from the service control manager with its own query
// calls. Creating services needs administrator rights, which Wine grants.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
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
TEST(WindowsServiceRegistration, InstallRegistersTheDefinitionAndUninstallRemovesIt) {
  ASSERT_FALSE(query_service(L"TarqAgent")) << "a TarqAgent service is already registered";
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

}  // namespace
}  // namespace tarq::main
