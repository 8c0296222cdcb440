/*
 * Runs a child through fork and execve and collects its two output streams through pipes. The
 * constructor leaves the read ends in Native; pump() moves bytes from them into result_ and sets a
 * descriptor to -1 at end of file, which is what streams_open() and wait() look at. The destructor
 * kills and reaps a child that wait() has not.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tarq::test {
namespace {

std::vector<std::string> merged_environment(const ChildProcess::Env& overrides) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos)
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : overrides) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars)
    out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into `strings`, which must outlive them and stay unchanged; execve needs the
// closing null.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

struct ChildProcess::Native {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Env& env)
    : native_(std::make_unique<Native>()) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of the program; the copies dup2 makes as 1 and 2
  // lack the flag and survive.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  auto args = argv;
  auto environment = merged_environment(env);
  // Prepared before fork, so that the child makes only system calls until execve.
  auto arg_ptrs = c_strings(args);
  auto env_ptrs = c_strings(environment);
  native_->pid = ::fork();
  if (native_->pid < 0)
    throw std::runtime_error("fork failed");
  if (native_->pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  native_->out_fd = out_pipe[0];
  native_->err_fd = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  if (native_->pid > 0) {
    ::kill(native_->pid, SIGKILL);
    ::waitpid(native_->pid, nullptr, 0);
  }
  if (native_->out_fd >= 0)
    ::close(native_->out_fd);
  if (native_->err_fd >= 0)
    ::close(native_->err_fd);
}

bool ChildProcess::pump(int timeout_ms) {
  // poll skips a negative descriptor, so a stream already closed needs no special case.
  pollfd fds[2] = {{native_->out_fd, POLLIN, 0}, {native_->err_fd, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeout_ms);
  if (ready <= 0)
    return ready == 0;
  bool open = false;
  std::string* sinks[2] = {&result_.out, &result_.err};
  int* fd_slots[2] = {&native_->out_fd, &native_->err_fd};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0)
      continue;
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        ::close(*fd_slots[i]);
        *fd_slots[i] = -1;
        continue;
      }
    }
    open = true;
  }
  return open;
}

bool ChildProcess::streams_open() const {
  return native_->out_fd >= 0 || native_->err_fd >= 0;
}

void ChildProcess::send_signal(int signal) {
  ::kill(native_->pid, signal);
}

ChildResult ChildProcess::wait() {
  // Both pipes are emptied before waitpid, since a child blocked on a full pipe would not exit.
  while (native_->out_fd >= 0 || native_->err_fd >= 0)
    pump(100);
  int status = 0;
  ::waitpid(native_->pid, &status, 0);
  // The id may now belong to another process; -1 keeps the destructor from killing it.
  native_->pid = -1;
  // A child ended by SIGKILL gives 128 + 9 = 137.
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result_;
}

long ChildProcess::pid() const {
  return native_->pid;
}

}  // namespace tarq::test
