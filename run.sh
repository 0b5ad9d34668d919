#!/usr/bin/env bash
# Installs what is missing, builds `kestro`, sets up an installation in run/ on first use and serves
# it, on http://127.0.0.1:8080/ unless --port or the settings say otherwise (`kestro serve` prints
# the address it serves and the sign-in page). Arguments go to `kestro serve` (e.g. --port 8081).
#
# The first run prints the administrator's generated password once; `build-release/kestro passwd
# --config run/kestro.conf` sets a new one. KESTRO_CONFIG names another settings file.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly ROOT
cd "$ROOT"

.ci/install-packages build

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF -DKESTRO_BENCH=OFF \
    -DKESTRO_SANITIZE=OFF >/dev/null
cmake --build build-release --target kestro -j "$(nproc)"

CONFIG="${KESTRO_CONFIG:-$ROOT/run/kestro.conf}"
if [[ ! -e $CONFIG ]]; then
    build-release/kestro init --config "$CONFIG"
fi
exec build-release/kestro serve --config "$CONFIG" "$@"
