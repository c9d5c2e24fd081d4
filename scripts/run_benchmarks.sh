#!/usr/bin/env bash
# Runs every benchmark executable of a build.
set -euo pipefail
build_dir=$1
shopt -s nullglob
for bench in "$build_dir"/bin/*_bench; do
  echo "== $(basename "$bench")"
  "$bench"
done
