#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app.
#   scripts/run.sh [--demo] [app options...]
# --demo first starts two simulated phones on 127.0.0.2 and 127.0.0.3 and
# puts the first one on Program, so the window shows live pictures at once;
# it runs with --no-scan.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=0
if [[ "${1:-}" == "--demo" ]]; then
  demo=1
  shift
fi
bash scripts/setup.sh
bash scripts/build.sh >/dev/null
bin="${QV_BUILD_DIR:-build}/bin"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

args=("$@")
if ((demo)); then
  "$bin/quillmarsh-phone-sim" --host 127.0.0.2 --name "Demo phone A" & pids+=($!)
  "$bin/quillmarsh-phone-sim" --host 127.0.0.3 --name "Demo phone B" & pids+=($!)
  # The demo sweeps no network: its phones announce themselves by beacon.
  args=(--no-scan --program 127.0.0.2 --source 127.0.0.3 "${args[@]}")
fi
"$bin/quillmarsh-vorodivor" "${args[@]}"
