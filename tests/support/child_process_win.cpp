/*
 * Starts a child with CreateProcessW and collects its output through two anonymous pipes. The
 * constructor turns argv and the environment overrides into the single strings Windows takes, and
 * keeps the read ends and the process handle in Native. pump() moves bytes into result_ and sets a
 * pipe handle to null once its far end is closed; wait() runs pump() until both are null, then
 * reads the exit code. A failed start leaves the handles null and result_ already filled in, so
 * wait() returns at once.
 */
#include "support/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <stdexcept>
#include <thread>

#include "platform/path_text.hpp"
#include "platform/service_command_line.hpp"

namespace tarq::test {
namespace {

std::wstring wide(const std::string& text) {
  return platform::path_from_text(text).wstring();
}

std::string narrow(const std::wstring& text) {
  return platform::path_text_lossy(std::filesystem::path(text));
}

// The block CreateProcessW takes: "name=value" entries, each ending in a NUL, then one more.
std::wstring environment_block(const ChildProcess::Env& overrides) {
  std::map<std::string, std::string> vars;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    // The inherited block is a run of NUL-terminated strings that ends with an empty one.
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::string text = narrow(entry);
      // Entries such as "=C:=C:\dir" keep the current folder of each drive: name after "=".
      const auto eq = text.find('=', 1);
      if (eq != std::string::npos)
        vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : overrides) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::wstring block;
  for (const auto& [name, value] : vars) {
    block += wide(name + "=" + value);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Setting the handle to null makes a second call do nothing and is how the other methods see that
// a stream has ended.
void close(HANDLE& handle) {
  if (handle != nullptr)
    ::CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

struct ChildProcess::Native {
  HANDLE process = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  DWORD pid = 0;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Env& env)
    : native_(std::make_unique<Native>()) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_write = nullptr;
  HANDLE err_write = nullptr;
  if (!::CreatePipe(&native_->out, &out_write, &inheritable, 0) ||
      !::CreatePipe(&native_->err, &err_write, &inheritable, 0))
    throw std::runtime_error("CreatePipe failed");
  // Only the child's ends are inherited.
  ::SetHandleInformation(native_->out, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(native_->err, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);

  // CreateProcessW takes one string, not a list, so each argument is quoted for the child to split
  // it back.
  std::string command_line;
  for (const auto& argument : argv)
    command_line += (command_line.empty() ? "" : " ") + platform::quote_windows_argument(argument);
  // CreateProcessW may write into the command line, so it needs a buffer that can change.
  auto command = wide(command_line);
  auto environment = environment_block(env);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION started{};
  const BOOL created =
      ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), nullptr, &startup, &started);
  // Read before the handles are closed, since those calls may overwrite the last error.
  const DWORD error = ::GetLastError();
  // While the parent held a write end, PeekNamedPipe would not fail after the child's exit and
  // wait() would go on forever.
  close(out_write);
  close(err_write);
  close(input);
  if (!created) {
    // Like a POSIX shell's "command not found": status 127, the reason on standard error.
    result_.status = 127;
    result_.err = "CreateProcessW failed with error " + std::to_string(error);
    close(native_->out);
    close(native_->err);
    return;
  }
  ::CloseHandle(started.hThread);
  native_->process = started.hProcess;
  native_->pid = started.dwProcessId;
}

ChildProcess::~ChildProcess() {
  if (native_->process != nullptr) {
    ::TerminateProcess(native_->process, 1);
    ::WaitForSingleObject(native_->process, INFINITE);
    close(native_->process);
  }
  close(native_->out);
  close(native_->err);
}

// Anonymous pipes cannot be waited on together, so this looks at both in turn and naps
// briefly while neither has anything.
bool ChildProcess::pump(int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  HANDLE* handles[2] = {&native_->out, &native_->err};
  std::string* sinks[2] = {&result_.out, &result_.err};
  while (true) {
    bool read_any = false;
    for (int i = 0; i < 2; ++i) {
      if (*handles[i] == nullptr)
        continue;
      // Asking first how much is there keeps ReadFile from blocking on an empty pipe.
      DWORD available = 0;
      if (!::PeekNamedPipe(*handles[i], nullptr, 0, nullptr, &available, nullptr)) {
        close(*handles[i]);  // the child's end is closed
        continue;
      }
      if (available == 0)
        continue;
      char buffer[4096];
      DWORD n = 0;
      // With 10000 bytes waiting, three calls of pump() take 4096, 4096 and 1808.
      const DWORD wanted = std::min<DWORD>(available, sizeof buffer);
      if (::ReadFile(*handles[i], buffer, wanted, &n, nullptr) && n > 0) {
        sinks[i]->append(buffer, n);
        read_any = true;
      }
    }
    const bool open = native_->out != nullptr || native_->err != nullptr;
    // Returns as soon as something was read, so the caller can look at it before the time is up; a
    // timeout of 0 still gives one look at each pipe.
    if (read_any || !open || std::chrono::steady_clock::now() >= until)
      return open;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ChildProcess::streams_open() const {
  return native_->out != nullptr || native_->err != nullptr;
}

void ChildProcess::send_signal(int signal) {
  if (native_->process != nullptr)
    ::TerminateProcess(native_->process, static_cast<UINT>(128 + signal));
}

ChildResult ChildProcess::wait() {
  while (native_->out != nullptr || native_->err != nullptr)
    pump(100);
  // Skipped after a failed start, which keeps the status 127 set by the constructor; a second
  // wait() returns the same result.
  if (native_->process != nullptr) {
    ::WaitForSingleObject(native_->process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(native_->process, &code);
    result_.status = static_cast<int>(code);
    close(native_->process);
  }
  return result_;
}

// The id stays after wait(); it is 0 when the child did not start.
long ChildProcess::pid() const {
  return static_cast<long>(native_->pid);
}

}  // namespace tarq::test
