#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for SECONDS seconds (default 30). A crash, a leak or a failed check stops the script with a
# non-zero status and leaves the input under the build folder's fuzz-artifacts/.
#   fuzz/run.sh [SECONDS]        KESTRO_FUZZ_BUILD names the build folder (default build-fuzz)
set -eu
seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${KESTRO_FUZZ_BUILD:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRO_FUZZ=ON -DKESTRO_TESTS=OFF -DKESTRO_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target upload_fuzz urluncode_fuzz

mkdir -p "$build/fuzz-artifacts"
for target in upload urluncode; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  set -- -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-"
  if [ -f "$here/$target.dict" ]; then set -- "$@" -dict="$here/$target.dict"; fi
  echo "== $target for $seconds s"
  # New inputs go to the first folder; the seeds are read only.
  "$build/fuzz/${target}_fuzz" "$@" "$corpus" "$here/seeds/$target"
done
