#pragma once

#include <boost/system/error_code.hpp>
#include <filesystem>
#include <string>
#include <vector>

namespace tarq::platform {

// For a freshly forked child, before it runs the new program: closes every descriptor
// above standard error that is not in `keep` (sorted in place), so that the program
// inherits none of the agent's sockets and files. Async-signal-safe. Windows children
// inherit only the handles that are passed on, so there it does nothing.
void close_descriptors_except(std::vector<int>& keep) noexcept;

// A Boost.Process launcher initializer that leaves the child none of the agent's
// descriptors but those the launcher passes on (close_descriptors_except after the fork).
struct InheritNoDescriptors {
#ifdef _WIN32
  template <class Launcher>
  boost::system::error_code on_setup(Launcher&, const std::filesystem::path&, std::wstring&) {
    return {};
  }
#else
  template <class Launcher>
  boost::system::error_code on_exec_setup(Launcher& launcher, const std::filesystem::path&,
                                          const char* const*) {
    close_descriptors_except(launcher.fd_whitelist);
    return {};
  }
#endif
};

}  // namespace tarq::platform
