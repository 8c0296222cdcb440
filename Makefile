# Entry points: `make demo` and `make test` work on a fresh machine (they install what is
# missing first); `make build` and `make bench` are for development.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)

FUZZ_SECONDS ?= 60

WINDOWS_BUILD_DIR ?= build-windows

.PHONY: all bootstrap configure build test test-asan test-tsan demo bench fuzz format \
	windows test-windows

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --parallel $$(nproc)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), and
# the tests of concurrent code under ThreadSanitizer (build-tsan/).
test-asan: bootstrap
	@scripts/sanitize address

test-tsan: bootstrap
	@scripts/sanitize thread

demo: build
	@scripts/demo $(BUILD_DIR)

bench: build
	@scripts/bench $(BUILD_DIR)

# Each fuzz target for FUZZ_SECONDS on its seed corpus (fuzz/corpus/); a finding fails.
fuzz:
	@scripts/bootstrap fuzz
	@scripts/fuzz $(FUZZ_SECONDS)

# The agent and its tests cross-compiled for Windows (build-windows/), after the Windows
# libraries (scripts/windows-deps, cached outside the clone); the tests run under Wine.
windows:
	@scripts/windows-deps
	@cmake -S . -B $(WINDOWS_BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTARQ_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(WINDOWS_BUILD_DIR)

test-windows: windows
	@cd $(WINDOWS_BUILD_DIR) && ctest --output-on-failure --parallel $$(nproc)

format:
	@find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i
