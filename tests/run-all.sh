#!/usr/bin/env bash
# Installs what is missing, builds Kestro three times and runs every test of each build:
#
#   build-ci        Release
#   build-ci-asan   RelWithDebInfo with AddressSanitizer and UndefinedBehaviorSanitizer
#   build-ci-tsan   RelWithDebInfo with ThreadSanitizer
#
# then the fuzz targets for 30 seconds each when fuzz/run.sh exists. PostgreSQL is started for the
# tests unless KESTRO_PG_CONNSTR is already set (as .ci/run sets it), and stopped again at the end
# when this script started it. Exits non-zero when anything failed; every build's tests always run.
#
# Environment: KESTRO_JOBS (build jobs, default: the number of processors).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
cd "$ROOT"

readonly JOBS="${KESTRO_JOBS:-$(nproc)}"
# One test case is one ctest test. Each has a time limit of its own (tests/CMakeLists.txt); this
# one holds for any test that lacks it.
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
    local dir=$1 jobs=$2
    shift 2
    cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"
}

# The builds compile at the same time, each with a share of the jobs, so that one build's links and
# other steps that run alone overlap with the others' compiling. Each writes its own log, shown
# whole when it failed and for its warnings otherwise.
build_all() {
    local share=$(((JOBS + ${#builds[@]} - 1) / ${#builds[@]}))
    local logs pids=() dir status=0
    logs="$(mktemp -d)"
    log "building ${!builds[*]} at once, $share jobs each"
    for dir in "${!builds[@]}"; do
        # shellcheck disable=SC2086 # the options are words
        build "$dir" "$share" ${builds[$dir]} >"$logs/$dir.log" 2>&1 &
        pids+=("$!:$dir")
    done
    for entry in "${pids[@]}"; do
        dir=${entry#*:}
        if wait "${entry%%:*}"; then
            grep -E 'warning:' "$logs/$dir.log" >&2 || true
        else
            log "building $dir failed"
            cat "$logs/$dir.log" >&2
            status=1
        fi
    done
    rm -rf "$logs"
    return "$status"
}

failed=()
run_tests() {
    local dir=$1
    log "testing $dir"
    ctest --test-dir "$dir" --output-on-failure -j 8 --timeout "$TEST_TIMEOUT" </dev/null ||
        failed+=("$dir")
}

declare -A builds=(
    [build-ci]="-DCMAKE_BUILD_TYPE=Release -DKESTRO_SANITIZE=OFF -DKESTRO_TSAN=OFF"
    [build-ci-asan]="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_SANITIZE=ON -DKESTRO_TSAN=OFF -DKESTRO_BENCH=OFF"
    [build-ci-tsan]="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_TSAN=ON -DKESTRO_SANITIZE=OFF -DKESTRO_BENCH=OFF"
)
build_all

run_tests build-ci
(
    # Only this build's failures count here; the subshell reports them through its exit status.
    failed=()
    export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/asan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    run_tests build-ci-asan
    ((${#failed[@]} == 0))
) || failed+=(build-ci-asan)
(
    failed=()
    # Any report of a race or of locks taken in opposite orders fails the test it came from.
    export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp"
    run_tests build-ci-tsan
    ((${#failed[@]} == 0))
) || failed+=(build-ci-tsan)

if [[ -x fuzz/run.sh ]]; then
    log "fuzzing"
    fuzz/run.sh 30 </dev/null || failed+=(fuzz)
fi

if ((${#failed[@]} > 0)); then
    log "FAILED: ${failed[*]}"
    exit 1
fi
log "all tests passed"
