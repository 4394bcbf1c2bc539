#!/usr/bin/env bash
# Runs one end-to-end scenario with the bridge under valgrind memcheck: a
# stream relayed to a client, a control client, then a stop by SIGTERM and,
# in a second bridge, by SIGINT (test_bridge.py, Shutdown). Any memcheck
# error or definite leak makes the bridge exit with 99, which fails the test.
#
#   scripts/dev/memcheck.sh    # a few minutes; logs in build/memcheck/
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/lib/install-deps.sh valgrind
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test --target ferrolink

rm -rf build/memcheck
mkdir -p build/memcheck
export FERROLINK_E2E_WRAP="valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite \
--error-exitcode=99 --log-file=$PWD/build/memcheck/valgrind.%p.log"
# Everything runs 20 to 50 times slower under valgrind.
export FERROLINK_E2E_SLOW=20
status=0
python3 tests/e2e/test_bridge.py build/test/src/ferrolink Shutdown || status=$?
grep -h "ERROR SUMMARY\|definitely lost\|indirectly lost" build/memcheck/valgrind.*.log || true
exit $status
