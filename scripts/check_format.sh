#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what clang-format makes of
# it (.clang-format). The Unicode tables are generated and left as generated.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | grep -v '^diag/unicode_tables.cpp$' | xargs clang-format --dry-run -Werror
echo "format: every C++ source is formatted"
