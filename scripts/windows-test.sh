#!/usr/bin/env bash
# The Windows pass: the libraries that need no Qt, FFmpeg, OpenCV,
# PortAudio, SDL or Avahi cross-built with MinGW-w64 into ./build-mingw (or
# $QV_MINGW_BUILD_DIR), and their tests run as .exe files under Wine. The
# tests run inside a private network namespace with only its loopback, so
# whatever they send stays on this machine; Wine's server and services
# start there too and are ended afterwards. A crashing test fails its case
# (no debugger attaches: cmake/windows/wine-test.sh.in). Prints the number
# of tests and the time the pass took; exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${QV_MINGW_BUILD_DIR:-build-mingw}"
started=$(date +%s)

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE="${QV_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j"$(nproc)"

rc=0
unshare -n -- bash -c '
  set -euo pipefail
  ip link set lo up
  cd "$1"
  ./wine-test.sh --start-server
  rc=0
  # Left out: the feeder case that times pictures against the 30 Hz passes
  # to a few milliseconds; timed waits under Wine are far coarser than that
  # (it loses half the pictures there), so it measures Wine, not the feeder.
  ctest --output-on-failure -j"$(nproc)" --timeout 300 \
    -E "^SoftcamCatchWindowLive\.PicturesArrivingAtThePassesAreWaitedForNotLost\$" || rc=$?
  ./wine-test.sh --end-server
  exit "$rc"
' windows-pass "$build" || rc=$?

echo "Windows pass: $(($(date +%s) - started)) s (cross build and tests under Wine)" >&2
exit "$rc"
