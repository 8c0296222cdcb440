# CTest entries of the Windows build, all under Wine (scripts/wine-tests): one per test suite
# of tarq_tests.exe, each in its own Wine process, and the agent's boot. Wine.Start and
# Wine.Stop keep one wineserver up for the run. Where Wine is missing, each entry is skipped
# with the reason.
set(TARQ_WINE_TESTS "${CMAKE_SOURCE_DIR}/scripts/wine-tests")
set(TARQ_WINE_SKIPPED 77)

add_test(NAME Wine.Start COMMAND "${TARQ_WINE_TESTS}" "${CMAKE_BINARY_DIR}" start)
add_test(NAME Wine.Stop COMMAND "${TARQ_WINE_TESTS}" "${CMAKE_BINARY_DIR}" stop)
add_test(NAME Wine.Boot COMMAND "${TARQ_WINE_TESTS}" "${CMAKE_BINARY_DIR}" boot)
set_tests_properties(Wine.Start PROPERTIES FIXTURES_SETUP wine SKIP_RETURN_CODE ${TARQ_WINE_SKIPPED})
set_tests_properties(Wine.Stop PROPERTIES FIXTURES_CLEANUP wine SKIP_RETURN_CODE ${TARQ_WINE_SKIPPED})
# The boot and the service suites register the one service name in the prefix: one at a time.
set_tests_properties(Wine.Boot PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE ${TARQ_WINE_SKIPPED}
  TIMEOUT 300 RESOURCE_LOCK windows_service)

# The suites are known only once tarq_tests.exe exists: listed when CTest starts.
configure_file("${CMAKE_SOURCE_DIR}/cmake/windows/wine_suites.cmake.in"
  "${CMAKE_BINARY_DIR}/wine_suites.cmake" @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/wine_suites.cmake")
