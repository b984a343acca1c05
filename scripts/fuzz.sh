#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, ASan + UBSan, into build-fuzz/) and
# runs each one for a bounded number of inputs, starting from its seed corpus
# (fuzz/corpus/<target>). TARVO_FUZZ_RUNS overrides the count; TARVO_FUZZ_BUILD_DIR the folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
runs=${TARVO_FUZZ_RUNS:-20000}
TARVO_PRESET=fuzz TARVO_BUILD_DIR=$build "$root/scripts/build.sh" fuzz_all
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
