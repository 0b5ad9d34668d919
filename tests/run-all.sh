#!/usr/bin/env bash
# Installs what is missing, builds Kestro twice and runs every test of both builds:
#
#   build-ci        Release
#   build-ci-asan   RelWithDebInfo with AddressSanitizer and UndefinedBehaviorSanitizer
#
# then the fuzz targets for 30 seconds each when fuzz/run.sh exists. PostgreSQL is started for the
# tests unless KESTRO_PG_CONNSTR is already set (as .ci/run sets it), and stopped again at the end
# when this script started it. Exits non-zero when anything failed; both builds' tests always run.
#
# Environment: KESTRO_JOBS (build jobs, default: the number of processors).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
cd "$ROOT"

readonly JOBS="${KESTRO_JOBS:-$(nproc)}"
# One test case is one ctest test; none should come near this.
readonly TEST_TIMEOUT=300

log() { printf '\n== %s\n' "$*" >&2; }

.ci/install-packages build test

if [[ -z ${KESTRO_PG_CONNSTR:-} ]]; then
    log "starting PostgreSQL"
    pg_vars="$(tests/pg-start.sh)"
    eval "$pg_vars"
    export KESTRO_PG_HOST KESTRO_PG_PORT KESTRO_PG_DB KESTRO_PG_USER KESTRO_PG_PASSWORD
    # shellcheck disable=SC2153 # set by the eval above
    export KESTRO_PG_CONNSTR="$KESTRO_PG_ODBC"
    trap 'tests/pg-start.sh stop || true' EXIT
fi

if [[ -e tests/browser/package.json ]]; then
    log "browser harness packages"
    export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
    KESTRO_CHROMIUM="${KESTRO_CHROMIUM:-$(command -v chromium)}"
    export KESTRO_CHROMIUM
    if [[ -e tests/browser/package-lock.json ]]; then
        (cd tests/browser && npm ci --no-audit --no-fund)
    else
        (cd tests/browser && npm install --no-audit --no-fund)
    fi
fi

build() {
    local dir=$1
    shift
    log "building $dir"
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j "$JOBS"
}

failed=()
run_tests() {
    local dir=$1
    log "testing $dir"
    ctest --test-dir "$dir" --output-on-failure -j 8 --timeout "$TEST_TIMEOUT" </dev/null ||
        failed+=("$dir")
}

build build-ci -DCMAKE_BUILD_TYPE=Release -DKESTRO_SANITIZE=OFF
build build-ci-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_SANITIZE=ON -DKESTRO_BENCH=OFF

run_tests build-ci
(
    export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/asan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    run_tests build-ci-asan
    # The subshell reports its own failures through its exit status.
    ((${#failed[@]} == 0))
) || failed+=(build-ci-asan)

if [[ -x fuzz/run.sh ]]; then
    log "fuzzing"
    fuzz/run.sh 30 </dev/null || failed+=(fuzz)
fi

if ((${#failed[@]} > 0)); then
    log "FAILED: ${failed[*]}"
    exit 1
fi
log "all tests passed"
