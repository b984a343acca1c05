#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded number of inputs,
# starting from its seed corpus (fuzz/corpus/<target>). TARVO_FUZZ_RUNS overrides the count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
runs=${TARVO_FUZZ_RUNS:-20000}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVO_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_all --parallel "$(nproc)"
shopt -s nullglob
for target in "$build"/fuzz-bin/*; do
  name=$(basename "$target")
  work=$(mktemp -d)
  seeds="$root/fuzz/corpus/$name"
  echo "fuzz: $name ($runs runs)"
  "$target" -runs="$runs" -max_len=65536 -timeout=10 -print_final_stats=0 "$work" \
    $( [ -d "$seeds" ] && echo "$seeds" ) 2>"$work.log" || { tail -n 40 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
