#pragma once

// UTF-8 text to and from the UTF-16 of the wide Win32 calls.

#ifdef _WIN32

#include <optional>
#include <string>
#include <string_view>

namespace tarq::platform {

// Throws `Error` ("text is not valid UTF-8").
std::wstring wide_from_utf8(std::string_view text);

// Strict: nullopt when a surrogate is left unpaired, since no text stands for such units.
std::optional<std::string> utf8_from_wide(std::wstring_view units);

// Lossy: each unpaired surrogate becomes U+FFFD (for showing, never for naming again).
std::string utf8_from_wide_lossy(std::wstring_view units);

}  // namespace tarq::platform

#endif
