/*
 * Splits the wide command line and converts the words after the program name to UTF-8, lossily.
 */
#ifdef _WIN32

#include <windows.h>

#include <shellapi.h>

#include "platform/path_text.hpp"
#include "platform/process_arguments.hpp"

namespace tarq::platform {

std::vector<std::string> process_arguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // A failed split leaves wide null and the list empty.
  for (int i = 1; wide != nullptr && i < count; ++i)
    args.push_back(path_text_lossy(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return args;
}

}  // namespace tarq::platform

#endif
