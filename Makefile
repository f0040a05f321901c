# Thin wrapper over CMake. `make demo` installs only what the command's build
# needs and runs its demo. `make test` installs the rest, builds the normal
# and the sanitizer configuration, and runs every test in both, then builds
# the AArch64 TA image and runs its checks and every test once more as
# AArch64 programs, and gives every libFuzzer target a short run.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: all deps deps-demo build demo test test-release test-asan image test-image format clean

all: build

deps:
	@bash scripts/install-deps test

deps-demo:
	@bash scripts/install-deps demo

$(BUILD)/release/CMakeCache.txt:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=RelWithDebInfo

# A release build first made by `make demo` has no tests (LT_TESTS=OFF): the
# targets that need them turn them on.
RELEASE_WITH_TESTS = grep -q '^LT_TESTS:BOOL=ON' $(BUILD)/release/CMakeCache.txt || \
	cmake -S . -B $(BUILD)/release -DLT_TESTS=ON

$(BUILD)/asan/CMakeCache.txt:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DLT_SANITIZE=ON

build: deps $(BUILD)/release/CMakeCache.txt
	@$(RELEASE_WITH_TESTS)
	cmake --build $(BUILD)/release -j $(JOBS)

# The demo: builds the lumiotoken command and runs `lumiotoken demo` (one
# COSE-path and one CMS-path token on the default device, both verified).
# Only the command's packages: a release build it configures has no tests.
demo: deps-demo
	@test -f $(BUILD)/release/CMakeCache.txt || \
		cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLT_TESTS=OFF
	cmake --build $(BUILD)/release --target lumiotoken -j $(JOBS)
	$(BUILD)/release/tools/lumiotoken demo

test-release: deps $(BUILD)/release/CMakeCache.txt
	@$(RELEASE_WITH_TESTS)
	cmake --build $(BUILD)/release -j $(JOBS)
	ctest --test-dir $(BUILD)/release --output-on-failure -j $(JOBS)

test-asan: deps $(BUILD)/asan/CMakeCache.txt
	cmake --build $(BUILD)/asan -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)

# The TA image for AArch64 (build/aarch64/lumiotoken.so) and its checks: the
# image check, the image loaded under qemu-aarch64, and every test of the
# normal build as AArch64 programs under qemu-aarch64 (aarch64_<name>).
$(BUILD)/aarch64/CMakeCache.txt:
	cmake -S . -B $(BUILD)/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake -DCMAKE_BUILD_TYPE=MinSizeRel

image: deps $(BUILD)/aarch64/CMakeCache.txt
	cmake --build $(BUILD)/aarch64 --target lumiotoken_image -j $(JOBS)
	@/usr/bin/python3 scripts/check-image --sizes-only $(BUILD)/aarch64/lumiotoken.so

test-image: deps $(BUILD)/aarch64/CMakeCache.txt
	cmake --build $(BUILD)/aarch64 -j $(JOBS)
	ctest --test-dir $(BUILD)/aarch64 --output-on-failure -j $(JOBS)

test: test-release test-asan test-image test-fuzz

# Speed and memory of the TA as ratios (not part of `make test`): docs/benchmarks.md.
.PHONY: bench
bench: deps
	@bench/run

# Every libFuzzer target (each CMake target fuzz_*), built with clang and run
# from its seed corpus in fuzz/corpus/ for FUZZ_SMOKE_SECONDS: a target that
# stops building, or crashes on its corpus, fails `make test`.
FUZZ_SMOKE_SECONDS ?= 5
.PHONY: test-fuzz
test-fuzz: deps
	@scripts/fuzz $(BUILD)/fuzz $(FUZZ_SMOKE_SECONDS) $(JOBS) fresh

# The long run: every target for FUZZ_SECONDS, FUZZ_JOBS at a time; the
# corpus in $(BUILD)/fuzz/corpus/ grows from run to run (not part of `make test`).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
.PHONY: fuzz
fuzz: deps
	@scripts/fuzz $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# Every C and C++ source as clang-format writes it (make test fails on one
# that differs: the `format` test).
format:
	@scripts/format

clean:
	rm -rf $(BUILD)
