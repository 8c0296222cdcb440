#ifdef _WIN32

#include <windows.h>

#include "platform/drive_roots.hpp"

namespace tarq::platform {

std::vector<char> drive_letters() {
  std::vector<char> letters;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    const DWORD attributes = GetFileAttributesA(root);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      letters.push_back(letter);
  }
  return letters;
}

}  // namespace tarq::platform

#endif
