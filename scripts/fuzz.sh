#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each
# for SECONDS seconds, one after the other, starting from the seeds in fuzz/corpus/<target>/.
# Inputs the fuzzer finds go to build-fuzz/corpus/, crashes to build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
build="$root/build-fuzz"

"$root/scripts/install-deps.sh" clang-14 libclang-rt-14-dev
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DQUORVELL_FUZZ=ON -DBUILD_TESTING=OFF -DQUORVELL_BUILD_BENCHMARKS=OFF -DQUORVELL_WERROR=ON \
  >/dev/null
# Without names, every target that fuzz/ defines; the build lists them one a line.
if ((${#targets[@]} == 0)); then
  mapfile -t targets <"$build/fuzz/targets.txt"
  ((${#targets[@]} > 0)) || { echo "fuzz: the build lists no fuzz target" >&2; exit 1; }
fi
cmake --build "$build" -j2 --target "${targets[@]}"

mkdir -p "$build/artifacts"
failed=0
summary=()
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  log="$build/$target.log"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" \
    "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((status != 0)); then
    failed=1
    tail -n 40 "$log"
    summary+=("$target: FAILED (exit $status) after ${runs:-?} executions, see $log")
  else
    summary+=("$target: ${runs:-?} executions in ${seconds} s, no failure")
  fi
done
printf '%s\n' "${summary[@]}"
exit "$failed"
