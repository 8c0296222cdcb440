#pragma once

#include <string>
#include <string_view>

namespace tarq::text {

// Protocol text (header names, host names, keywords, file extensions) is compared and
// folded as ASCII: only 'A'..'Z' (or 'a'..'z') change, every other byte (UTF-8 sequences included)
// stays as it is, whatever the process locale says.

void ascii_lower_in_place(std::string& text);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Without spaces and tabs at either end (the C "blank" class): HTTP's optional white space,
// the log filter's separators.
std::string_view trim_blanks(std::string_view text);

// Without spaces, \t, \n, \v, \f and \r at either end (the C "space" class): values typed
// by hand or read from a file (name filters, the machine identifier), where a line break is
// as empty as a space.
std::string_view trim_whitespace(std::string_view text);

}  // namespace tarq::text
