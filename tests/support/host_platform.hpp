#pragma once

namespace tarq::test {

// Whether the tests run on Windows (under Wine too), for tests of things that only exist on
// one side (POSIX permissions, signals, systemd) to skip with their reason.
bool on_windows();

}  // namespace tarq::test
