#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the project's own sources, not the tests,
# benchmarks or fuzzers, and fails on any finding.
#   lint.sh [build folder]   (default build-lint; configured here, not built)
#
# clang-tidy-14 cannot read our C++23, so clang-tidy-16 reads the commands the
# g++ build would run, with three adjustments clang needs:
#   - the language level spelt c++2b, and no ccache launcher;
#   - __cpp_concepts raised (undefined first, so that redefining it is no
#     finding): clang 16 reports a level below the one that
#     libstdc++ 12 asks of <expected>, although it handles it (the fuzz build
#     does the same); g++'s own warning options are ignored;
#   - Asio told that the compiler has co_await: it looks for the clang of the
#     coroutines TS, and would otherwise hide asio::awaitable.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-lint}

cmake -G Ninja -Wno-dev -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

database=$(mktemp -d)
trap 'rm -rf "$database"' EXIT
sed -e 's#[^ "]*ccache ##g' -e 's/-std=c++23/-std=c++2b/g' -e 's/-std=gnu++23/-std=gnu++2b/g' \
  "$build/compile_commands.json" >"$database/compile_commands.json"

# Our sources: every .cpp that git knows outside tests/, bench/ and fuzz/,
# except the tests beside their code and the generated Unicode tables.
mapfile -t sources < <(git ls-files '*.cpp' | grep -v -E '^(tests|bench|fuzz)/|_test\.cpp$|^diag/unicode_tables\.cpp$')
# Sources the build does not compile in this configuration (test helpers
# beside their code) have no command to read.
declare -A compiled
while read -r file; do compiled[$file]=1; done < <(grep -o '"file": *"[^"]*"' "$database/compile_commands.json" |
  sed 's/.*"\([^"]*\)"$/\1/')
checked=()
for source in "${sources[@]}"; do
  if [ -n "${compiled[$PWD/$source]:-}" ]; then checked+=("$PWD/$source"); fi
done

run-clang-tidy-16 -quiet -j "$(nproc)" -p "$database" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
  -extra-arg=-DASIO_HAS_CO_AWAIT=1 "${checked[@]}"
echo "lint: clang-tidy finds nothing in ${#checked[@]} sources"
