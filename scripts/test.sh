#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DQUORVELL_WERROR=ON >/dev/null
cmake --build "$root/build" -j2
ctest --test-dir "$root/build" -j2 --output-on-failure --timeout 300
