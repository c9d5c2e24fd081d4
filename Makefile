# The make targets behind the README's two commands (./run and ./test, which
# need only a shell), and their companions.
#   make            build the programs (tessary, pictory)
#   make run        set up, build, start tessary in the foreground (build and
#                   runtime packages only; no test tools)
#   make test       set up, build, run every test through CTest
#   make test-asan  the same tests built with AddressSanitizer and UBSan
#   make lint       clang-tidy over the project's own sources (no tests)
#   make fuzz       build the libFuzzer targets with clang and run each briefly
#   make bench      build and run the benchmarks
#   make bench-soak    the 5-minute soak of the real service
#   make bench-render  time thumbnails of pictory against peer tools
#   make install PREFIX=...  install the programs and the systemd user unit
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
CMAKE_CONFIGURE = cmake -G Ninja -Wno-dev

.DEFAULT_GOAL := build-programs

.PHONY: setup setup-run build build-programs run test build-asan test-asan lint fuzz bench bench-soak bench-render install clean

setup:
	@bash scripts/setup.sh test

setup-run:
	@bash scripts/setup.sh run

build: setup
	@$(CMAKE_CONFIGURE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	@cmake --build build -j $(JOBS)

# A build folder that already exists keeps its settings (with or without the
# tests); a new one gets the programs only.
build-programs: setup-run
	@test -f build/CMakeCache.txt || \
	  $(CMAKE_CONFIGURE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build -j $(JOBS) --target tessary pictory

run: build-programs
	@cd build/bin && exec ./tessary

test: build
	@cd build && CTEST_NO_TESTS_ACTION=error ctest --output-on-failure -j $(JOBS)

build-asan: setup
	@$(CMAKE_CONFIGURE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSARY_SANITIZERS=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)

test-asan: build-asan
	@cd build-asan && CTEST_NO_TESTS_ACTION=error ctest --output-on-failure -j $(JOBS)

lint: setup
	@bash scripts/lint.sh build-lint

fuzz: setup
	@CC=clang-16 CXX=clang++-16 $(CMAKE_CONFIGURE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_FUZZERS=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@bash scripts/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	@bash scripts/run_benchmarks.sh build

bench-soak: build
	@build/bin/soak_bench

bench-render: build
	@/usr/bin/python3 bench/render/render_bench.py --build build

install: build-programs
	@cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-fuzz build-lint
