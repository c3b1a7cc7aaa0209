#!/usr/bin/env bash
# The app under four hostile phones (restarting, stalling control replies,
# closing mid-payload, wrong magic, oversized packets, late and lost
# replies, key-unit floods) with a cut every 3 s; reports memory, threads
# and open descriptors at start and end, the camera's pictures per second
# and every gap over 100 ms.
#   scripts/soak.sh [SECONDS]   default 120
#   scripts/soak.sh --long      600 s
# Builds into ./build (or $QV_BUILD_DIR) first; the report is also written
# to <build>/soak-report.txt. Traffic stays on 127.0.44.1-4.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=120
if [[ "${1:-}" == "--long" ]]; then
  seconds=600
elif [[ -n "${1:-}" ]]; then
  seconds="$1"
fi
build="${QV_BUILD_DIR:-build}"
bash scripts/build.sh >/dev/null
"$build/bin/soak_hostile" --seconds "$seconds" --report "$build/soak-report.txt"
