# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need). The third-party libraries come from scripts/windows-deps,
# which writes their locations into <cache>/windows-deps.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARQ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TARQ_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TARQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(DEFINED ENV{TARQ_WINDOWS_CACHE})
  set(TARQ_WINDOWS_CACHE "$ENV{TARQ_WINDOWS_CACHE}" CACHE PATH "scripts/windows-deps' output")
else()
  set(TARQ_WINDOWS_CACHE "$ENV{HOME}/.cache/tarq-windows" CACHE PATH "scripts/windows-deps' output")
endif()
set(TARQ_WINDOWS_DEPS_FILE "${TARQ_WINDOWS_CACHE}/windows-deps.cmake")
