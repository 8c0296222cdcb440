#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

namespace tarq::platform {

// The system's text for a Win32 error code, without the trailing line break.
std::string system_message(DWORD code);

// The message with its code, as error causes show it: "Access is denied. (os error 5)".
std::string system_error_text(DWORD code);

}  // namespace tarq::platform

#endif
