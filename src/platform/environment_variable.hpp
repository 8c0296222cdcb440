#pragma once

#include <optional>
#include <string>

namespace tarq::platform {

// The value of this process's environment variable `name`, nullopt when it is not set. On
// Windows it is read as UTF-16 and given as UTF-8 whatever the ANSI code page (each unpaired
// surrogate becomes U+FFFD); on POSIX it is the bytes as they stand.
std::optional<std::string> environment_variable(const char* name);

}  // namespace tarq::platform
