# Thin wrapper over CMake. `make test` installs what is missing, builds the
# normal and the sanitizer configuration, and runs every test in both.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: all deps build test test-release test-asan clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/release/CMakeCache.txt:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD)/asan/CMakeCache.txt:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DLT_SANITIZE=ON

build: deps $(BUILD)/release/CMakeCache.txt
	cmake --build $(BUILD)/release -j $(JOBS)

test-release: deps $(BUILD)/release/CMakeCache.txt
	cmake --build $(BUILD)/release -j $(JOBS)
	ctest --test-dir $(BUILD)/release --output-on-failure -j $(JOBS)

test-asan: deps $(BUILD)/asan/CMakeCache.txt
	cmake --build $(BUILD)/asan -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)

test: test-release test-asan

clean:
	rm -rf $(BUILD)
