#!/usr/bin/env bash
# Installs what is missing, checks the C++ files' format, builds, and runs
# the whole test suite; then runs it again in a build with AddressSanitizer
# and UndefinedBehaviorSanitizer (the pass that finds the most for its time
# here: memory errors, undefined behaviour and leaks, in every test), and
# fuzzes every parser of outside input for a short while (scripts/fuzz.sh
# --short), and last builds the Qt-free libraries for Windows and runs
# their tests under Wine (scripts/windows-test.sh). ThreadSanitizer is a build of its own, run by hand:
#     QV_BUILD_DIR=build-tsan QV_CMAKE_ARGS=-DQV_TSAN=ON bash scripts/build.sh
#     (cd build-tsan && ctest -j"$(nproc)")
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-format.sh
build="${QV_BUILD_DIR:-build}"
bash scripts/build.sh
# On a failure, the reasons again at the end, where a log's reader looks.
run_ctest() {
    local dir="$1"
    shift
    local rc=0
    (cd "$dir" && ctest --output-on-failure --timeout 300 "$@") || rc=$?
    if [ "$rc" -ne 0 ]; then
        bash scripts/why-failed.sh "$dir"
        exit "$rc"
    fi
}
run_ctest "$build" -j"$(nproc)"

# Instrumented code runs two to three times slower: a quarter as many tests
# at once keeps the suite's timing cases (30 pictures a second, the window's
# stalls) as meaningful as in the plain run.
asan="${QV_ASAN_BUILD_DIR:-$build-asan}"
QV_BUILD_DIR="$asan" QV_CMAKE_ARGS="-DQV_ASAN=ON -DQV_BUILD_BENCH=OFF" bash scripts/build.sh
# Left out, each for a reason outside this project's code:
#  - the case with no sound device at all, where ALSA loads and unloads
#    plugins of its own whose allocations LeakSanitizer cannot name (they
#    belong to no module by the time it looks);
#  - the X11 hotkeys case, where libxkbcommon-x11 (under Qt's xcb platform
#    on Xvfb) reads past a buffer inside its own keymap code;
#  - the PipeWire microphone binary, at whose exit LeakSanitizer cannot stop
#    PipeWire's threads and ends with an error of its own (not a leak);
#  - the feeder case that times pictures against the 30 Hz passes to a few
#    milliseconds, which instrumented code cannot keep.
asan_skip='^(RealDevice\.NoPlaybackDeviceSaysSoAndLeavesNoThreadRunning'
asan_skip+='|XHotkeys\..*|pipewire_mic_tests'
asan_skip+='|SoftcamCatchWindowLive\.PicturesArrivingAtThePassesAreWaitedForNotLost)$'
run_ctest "$asan" -j"$((($(nproc) + 3) / 4))" -E "$asan_skip"

QV_BUILD_DIR="$build" QV_FUZZ_BUILD_DIR="${QV_FUZZ_BUILD_DIR:-$build-fuzz}" bash scripts/fuzz.sh --short

# The Windows pass (scripts/windows-test.sh): the Qt-free libraries built
# with MinGW-w64, their tests run under Wine.
bash scripts/windows-test.sh
