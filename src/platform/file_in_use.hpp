#pragma once

namespace tarq::platform {

// Whether opening a file failed with `error_number` (an errno value) only for the moment: on
// Windows a file that another program holds without sharing it (a writer, a virus scanner)
// cannot be opened, and the C runtime reports that as EACCES. POSIX systems have no such state.
bool open_refused_for_now(int error_number);

}  // namespace tarq::platform
