#!/usr/bin/env bash
# Runs every benchmark executable of a build but the 5-minute soak, which
# `make bench-soak` runs on its own.
set -euo pipefail
build_dir=$1
shopt -s nullglob
for bench in "$build_dir"/bin/*_bench; do
  [ "$(basename "$bench")" = soak_bench ] && continue
  echo "== $(basename "$bench")"
  "$bench"
done
