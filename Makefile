# Quorin ZOR: the two commands a newcomer needs are `make run` and `make test`.
# The build directories and their settings are CMake's presets (CMakePresets.json).
BUILD := build
JOBS ?= $(shell nproc)

.PHONY: all deps test-deps programs build run test test-sanitized fuzz bench screenshots install clean
# One step at a time, so packages are in before the configure that looks for
# them; the compiling itself is parallel inside cmake --build.
.NOTPARALLEL:

all: build

# What building and running need; test-deps adds the test tools.
deps:
	@scripts/install-deps
test-deps:
	@scripts/install-deps --test

# A first configure for the programs alone leaves the tests out, so running the
# keyer needs no GoogleTest; `build` turns them on in the same directory.
$(BUILD)/Makefile: CMakeLists.txt CMakePresets.json
	cmake --preset release $(TESTING)

# zor and zor-sim only.
programs: TESTING = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF)
programs: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target zor zor-sim

# Everything: the programs, the tests and the benchmarks' helpers.
build: test-deps $(BUILD)/Makefile
	@grep -qsx 'BUILD_TESTING:BOOL=ON' $(BUILD)/CMakeCache.txt || (set -x; cmake --preset release -DBUILD_TESTING=ON)
	cmake --build $(BUILD) -j $(JOBS)

# Starts the keyer in the current directory (its ZOR.INI lives there).
run: programs
	$(BUILD)/zor

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-sanitized

# The same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (g++), any report a failure. The e2e tests run the real program in $(BUILD) only.
# The soak test weighs resident memory, so it runs with ASan's quarantine off
# (freed memory reused at once, as without ASan).
ASAN_BUILD := build-asan
ASAN_RUN := detect_leaks=1:abort_on_error=1
SANITIZER_ENV := LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
test-sanitized: test-deps
	cmake --preset sanitizers
	cmake --build --preset sanitizers -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=$(ASAN_RUN) $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -E '^(e2e|vm|Soak)\.'
	cd $(ASAN_BUILD) && ASAN_OPTIONS=$(ASAN_RUN):quarantine_size_mb=0 $(SANITIZER_ENV) \
  ctest --output-on-failure -R '^Soak\.'

# libFuzzer on every input the outside world controls, in a clang build of its
# own (clang comes with `scripts/install-deps --dev`), FUZZ_SECONDS per target.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps --dev
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz-run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Figures, not pass/fail: speed targets live here, never in the tests.
# Then the real program through the e2e harness (Xvfb, xclip, a sound server, the
# line shim): CW edge timing, command latency, voice onset, idle cost and
# start-up, in one table against their targets (bench/e2e/run.py).
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target zor-bench zor-idle-floor
	$(BUILD)/bench/zor-bench
	ZOR_BIN=$(BUILD)/zor ZOR_SHIM=$(BUILD)/tests/e2e/shim/zor-line-shim.so \
	  ZOR_IDLE_FLOOR=$(BUILD)/bench/zor-idle-floor PYTHONDONTWRITEBYTECODE=1 \
	  python3 bench/e2e/run.py

# The README's pictures of the window (docs/*.png), taken from the real program
# under Xvfb; ImageMagick's convert comes with `scripts/install-deps --dev`.
screenshots: programs
	@scripts/install-deps --dev
	scripts/screenshots $(BUILD) docs

PREFIX ?= /usr/local
# CUSE_GROUP=dialout (as root): a udev rule lets that group open /dev/cuse, so
# the keyer's WinKeyer line is a serial device of its own that answers the
# modem-line ioctls, and open the keyer's devices (README, "The WinKeyer line's
# own serial device"); without it the line is a pseudo-terminal.
CUSE_GROUP ?=
UDEV_RULES_DIR ?= /etc/udev/rules.d
install: programs
	cmake --install $(BUILD) --prefix $(PREFIX)
ifneq ($(CUSE_GROUP),)
	@getent group '$(CUSE_GROUP)' >/dev/null || { echo "make install: no group '$(CUSE_GROUP)'" >&2; exit 1; }
	install -d $(DESTDIR)$(UDEV_RULES_DIR)
	sed 's/@GROUP@/$(CUSE_GROUP)/' data/60-quorin-zor-cuse.rules > $(DESTDIR)$(UDEV_RULES_DIR)/60-quorin-zor-cuse.rules
	@if [ -z '$(DESTDIR)' ] && command -v udevadm >/dev/null; then \
	  set -x; udevadm control --reload && udevadm trigger --action=change --subsystem-match=misc --sysname-match=cuse; fi
endif

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
