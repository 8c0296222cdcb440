#pragma once

#include <string>
#include <string_view>

namespace tarq::platform {

// The name a received file is saved under on this system. On Windows it is
// `windows_safe_file_name(name)`, since Windows refuses some names that are fine elsewhere;
// on other systems the name stands as it is.
std::string saved_file_name_for_this_system(std::string name);

// `name` changed only where Windows would refuse it or save it under another name:
// control characters and < > " | ? * / \ : become "_"; trailing dots and spaces (which
// Windows drops) become "_"; a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9,
// in any letter case, alone or before a dot) gets a "_" in front; a name longer than
// `max_units` UTF-16 code units is shortened at a character boundary, keeping a short
// extension. The default leaves room under Windows' 255 for a " (9999)" or a time stamp.
std::string windows_safe_file_name(std::string_view name, std::size_t max_units = 230);

}  // namespace tarq::platform
