#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a bounded time on a copy of its seed
# corpus; fails on the first crash, leak, sanitizer report, input that takes
# more than 10 s or process that grows past 2 GB. The input that failed is
# kept under <build>/fuzz-artifacts/<fuzzer>/.
set -euo pipefail
build_dir=$1
seconds=$2
shopt -s nullglob
# The sanitizers name functions and lines only when told where the
# symbolizer is.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
  if [ -n "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH="$symbolizer"; fi
fi
# Leaks inside the media libraries themselves are not ours to report.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/third_party_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
found=0
for fuzzer in "$build_dir"/bin/*_fuzzer; do
  found=1
  name=$(basename "$fuzzer")
  seeds="fuzz/corpus/$name"
  work=$(mktemp -d)
  artifacts="$build_dir/fuzz-artifacts/$name"
  mkdir -p "$artifacts"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "fuzz: $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$artifacts/" "$work" 2>"$work.log" || {
    tail -n 60 "$work.log"; echo "fuzz: $name failed; its input is in $artifacts"; exit 1; }
  rm -rf "$work" "$work.log"
  rmdir "$artifacts" 2>/dev/null || true
done
[ $found -eq 1 ] || echo "fuzz: no fuzzers built"
