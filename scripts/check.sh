#!/usr/bin/env bash
# Checked builds, run after the test command (scripts/test.sh):
#   1. one clang build under AddressSanitizer and UndefinedBehaviorSanitizer (lock contracts are
#      checked in it too) holding the whole suite and the fuzz targets, and the whole suite in it;
#   2. every fuzz target for a bounded time, from its seed corpus in fuzz/corpus/<name>/;
#   3. the suites whose code runs on threads of our own under ThreadSanitizer (not those that
#      run on gRPC's threads: Debian's gRPC, protobuf and OpenSSL are not instrumented).
# Any sanitizer report or failed invariant fails the run. Settings: JOBS (default: every
# processor), FUZZ_SECONDS per target (default 20), CHECK_BUILD_DIR, TSAN_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="${JOBS:-$(nproc)}"
checked="${CHECK_BUILD_DIR:-build-check}"
tsan="${TSAN_BUILD_DIR:-build-tsan}"
fuzz_seconds="${FUZZ_SECONDS:-20}"

# Stress cases run smaller counts under the sanitizers (base/testing/stress.h).
export PLUGIN_TEST_STRESS_PERCENT="${PLUGIN_TEST_STRESS_PERCENT:-20}"
asan_options="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
ubsan_options="print_stacktrace=1:halt_on_error=1"
tsan_options="halt_on_error=1:second_deadlock_stack=1"
export ASAN_OPTIONS="$asan_options" UBSAN_OPTIONS="$ubsan_options" TSAN_OPTIONS="$tsan_options"
# Debug keeps assertions on; its flags are set to -O1 -g1, enough for readable reports.
sanitizer_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DPLUGIN_BUILD_BENCH=OFF)

# suite BUILD_DIR [CTEST_ARGS...]: runs the tests of a build. Every sanitizer report goes to a
# file in BUILD_DIR/sanitizer-reports, also those of the plugin processes that integration
# tests start (the tests keep a child's standard error to themselves); any report fails it.
suite() {
  local reports status=0
  reports="$(cd "$1" && pwd)/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  ASAN_OPTIONS="$asan_options:log_path=$reports/asan" \
    UBSAN_OPTIONS="$ubsan_options:log_path=$reports/ubsan" \
    TSAN_OPTIONS="$tsan_options:log_path=$reports/tsan" \
    ctest --test-dir "$1" --output-on-failure -j "$jobs" "${@:2}" || status=$?
  local report
  for report in "$reports"/*; do
    [ -e "$report" ] || continue
    echo "== sanitizer report $report:"
    cat "$report"
    status=1
  done
  return "$status"
}

echo "== AddressSanitizer and UndefinedBehaviorSanitizer (clang, -O1), fuzz targets built in"
CC=clang CXX=clang++ cmake -S . -B "$checked" "${sanitizer_flags[@]}" \
  -DPLUGIN_SANITIZE="address,undefined" -DPLUGIN_BUILD_FUZZ=ON >/dev/null
cmake --build "$checked" -j "$jobs"
# The Node.js tests report themselves skipped here: an instrumented stand-in cannot load into
# Node.js, which carries no sanitizer runtime.
suite "$checked"

echo "== fuzz targets, ${fuzz_seconds}s each, $jobs at a time"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/plugin-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# fuzz TARGET: runs one target; new inputs go to the scratch folder, the seeds are only read.
fuzz() {
  local name
  name="$(basename "$1")"
  mkdir -p "$scratch/$name"
  if "$1" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$scratch/$name-" "$scratch/$name" "fuzz/corpus/${name%_fuzz}" \
    >"$scratch/$name.log" 2>&1; then
    echo "-- $name: $(grep -a -E '^stat::number_of_executed_units' "$scratch/$name.log" | cut -d: -f4) runs"
  else
    touch "$scratch/$name.failed"
    echo "-- $name: FAILED"
  fi
}
running=0
for target in "$checked"/fuzz/*_fuzz; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz "$target" &
  running=$((running + 1))
done
wait
failed=0
for mark in "$scratch"/*.failed; do
  [ -e "$mark" ] || continue
  failed=1
  name="$(basename "$mark" .failed)"
  echo "== $name found a fault:"
  tail -n 80 "$scratch/$name.log"
  mkdir -p "$checked/fuzz-findings"
  cp "$scratch/$name"-* "$checked/fuzz-findings/" 2>/dev/null || true
done
if [ "$failed" -ne 0 ]; then
  echo "== the inputs are kept in $checked/fuzz-findings"
  exit 1
fi

echo "== ThreadSanitizer (clang, -O1), suites that run on threads of our own"
tsan_tests=(base_test log_test io_test yamux_test tls_test worker_pool_test sql_test connutil_test
  dbutil_tx_test oci_standin_test oracle_engine_standin_test oracle_standin_test
  oracle_standin_net_test oranet_test ocinet_resolver_test ocinet_driver_test
  ocinet_thin_client_test oracle_engine_network_test oci8_path_test)
CC=clang CXX=clang++ cmake -S . -B "$tsan" "${sanitizer_flags[@]}" -DPLUGIN_SANITIZE=thread >/dev/null
cmake --build "$tsan" -j "$jobs" --target "${tsan_tests[@]}"
suite "$tsan" -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
echo "== checked builds passed"
