#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

namespace tarq::platform {

// The system's text for a Win32 error code, without the trailing line break.
std::string system_message(DWORD code);

}  // namespace tarq::platform

#endif
