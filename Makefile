# The two commands of the README. Both install what the machine lacks first.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
BENCH_BUILD_DIR ?= build-release
CMAKE_FLAGS ?= -G Ninja
PREFIX ?= /usr/local
# Warnings as errors: off for a plain build, so that a newer compiler's new warnings do not stop
# it; `make test` turns them on for every build it makes.
EVTKIT_WERROR ?= OFF
FUZZ_CMAKE_FLAGS = -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DEVTKIT_FUZZ=ON -DEVTKIT_BUILD_TESTS=OFF -DEVTKIT_BUILD_BENCH=OFF -DEVTKIT_BUILD_SAMPLES=OFF -DEVTKIT_WERROR=$(EVTKIT_WERROR)

.PHONY: demo test build install fuzz fuzz-build memcheck bench

build:
	scripts/install-deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVTKIT_WERROR=$(EVTKIT_WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	scripts/demo $(BUILD_DIR)

test: EVTKIT_WERROR = ON
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DEVTKIT_SANITIZE=ON -DEVTKIT_BUILD_BENCH=OFF -DEVTKIT_WERROR=ON
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) fuzz FUZZ_SECONDS=15 EVTKIT_WERROR=ON

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The libFuzzer targets of fuzz/, built with clang, each run for FUZZ_SECONDS.
fuzz-build:
	scripts/install-deps
	cmake -S . -B $(FUZZ_BUILD_DIR) $(CMAKE_FLAGS) $(FUZZ_CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(JOBS)

# The test suite under valgrind's memcheck (slow; not part of `make test`).
memcheck: build
	scripts/memcheck $(BUILD_DIR) $(JOBS)

# Benchmarks: a Release build (at -O2: GCC 12 at -O3 warns falsely of overreads inside the
# standard containers), the bench machine's logs written into it and the machine put onto its
# disk images (bench_images), every bench program run, and the table of figures printed
# (bench/run).
bench:
	scripts/install-deps
	cmake -S . -B $(BENCH_BUILD_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DEVTKIT_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS)
	cmake --build $(BENCH_BUILD_DIR) --target bench_machine bench_images
	bench/run $(BENCH_BUILD_DIR)
