#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz, -DFERROLINK_FUZZ=ON)
# and runs each for SECONDS (default 25) from the seed corpus of
# fuzz/seeds.py, with AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/dev/fuzz.sh         # about 25 s per target, as in scripts/test.sh
#   scripts/dev/fuzz.sh 3600    # a long run: an hour per target
#
# Prints the executions of each target and exits non-zero on a finding
# (the input that caused it is left in build/fuzz/findings/).
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-25}
scripts/lib/install-deps.sh
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DFERROLINK_FUZZ=ON -DFERROLINK_BUILD_TESTS=OFF >/dev/null
targets="frequency_decoder_fuzz control_input_fuzz answering_input_fuzz discovery_input_fuzz"
cmake --build build/fuzz --target $targets

python3 fuzz/seeds.py build/fuzz/seeds
mkdir -p build/fuzz/findings
status=0
for target in $targets; do
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
    log=build/fuzz/$target.log
    echo "== $target, $seconds s =="
    # The corpus grows from run to run; the seeds are read alongside it.
    if ! build/fuzz/fuzz/$target -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix=build/fuzz/findings/"$target"- \
            "$corpus" build/fuzz/seeds/$target >"$log" 2>&1; then
        status=1
        tail -n 40 "$log"
        echo "$target: FINDING (see $log and build/fuzz/findings/)"
        continue
    fi
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$log" || true
    grep -E "^#[0-9]+.*DONE" "$log" | tail -n 1 || true
done
exit $status
