# Quorin ZOR: the two commands a newcomer needs are `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps build run test bench screenshots install clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# Starts the keyer in the current directory (its ZOR.INI lives there).
run: build
	$(BUILD)/zor

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Figures, not pass/fail: speed targets live here, never in the tests.
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target zor-bench
	$(BUILD)/bench/zor-bench

# The README's pictures of the window (docs/*.png), taken from the real program
# under Xvfb; ImageMagick's convert comes with `scripts/install-deps --dev`.
screenshots: build
	@scripts/install-deps --dev
	scripts/screenshots $(BUILD) docs

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
