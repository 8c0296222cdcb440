# The third-party libraries of the Windows build, under the same target names that
# find_package gives on Linux. scripts/windows-deps builds them and writes their locations.
if(NOT EXISTS "${TARQ_WINDOWS_DEPS_FILE}")
  message(FATAL_ERROR "No Windows libraries at ${TARQ_WINDOWS_DEPS_FILE}: run scripts/windows-deps "
                      "(or make windows) first")
endif()
include("${TARQ_WINDOWS_DEPS_FILE}")

# Header-only: the overlay with Boost's fixes first, then the shim for <Windows.h>, then the
# links to Boost, nlohmann/json, toml++ and fmt from the Linux headers.
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE
  "${TARQ_WINDOWS_HEADERS}/overlay" "${TARQ_WINDOWS_HEADERS}/shim"
  "${TARQ_WINDOWS_HEADERS}/include")
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00
  WIN32_LEAN_AND_MEAN NOMINMAX BOOST_ALL_NO_LIB)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

add_library(nlohmann_json::nlohmann_json ALIAS Boost::headers)
add_library(tarq_windows_toml INTERFACE)
target_link_libraries(tarq_windows_toml INTERFACE Boost::headers)
target_compile_definitions(tarq_windows_toml INTERFACE TOML_HEADER_ONLY=1)
add_library(tomlplusplus::tomlplusplus ALIAS tarq_windows_toml)
add_library(tarq_windows_fmt INTERFACE)
target_link_libraries(tarq_windows_fmt INTERFACE Boost::headers)
target_compile_definitions(tarq_windows_fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt ALIAS tarq_windows_fmt)

# Boost.URL has no Windows library here: its sources in one translation unit.
add_library(tarq_windows_boost_url STATIC "${CMAKE_SOURCE_DIR}/cmake/windows/boost_url.cpp")
target_link_libraries(tarq_windows_boost_url PUBLIC Boost::headers)
target_compile_definitions(tarq_windows_boost_url PUBLIC BOOST_URL_NO_LIB BOOST_URL_STATIC_LINK)
add_library(Boost::url ALIAS tarq_windows_boost_url)

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${TARQ_WINDOWS_OPENSSL}/lib/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TARQ_WINDOWS_OPENSSL}/include"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${TARQ_WINDOWS_OPENSSL}/lib/libssl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TARQ_WINDOWS_OPENSSL}/include"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

add_library(SQLite::SQLite3 STATIC IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION "${TARQ_WINDOWS_SQLITE}/lib/libsqlite3.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TARQ_WINDOWS_SQLITE}/include")

# The system libraries the agent calls into, and a static runtime so that the executables
# run without MinGW's DLLs next to them.
add_library(Threads::Threads INTERFACE IMPORTED)
target_link_libraries(Threads::Threads INTERFACE
  ws2_32 mswsock bcrypt crypt32 shell32 advapi32 psapi winhttp iphlpapi userenv ole32 -static)

list(APPEND CMAKE_FIND_ROOT_PATH "${TARQ_WINDOWS_GOOGLETEST}")
set(GTest_DIR "${TARQ_WINDOWS_GOOGLETEST}/lib/cmake/GTest")
