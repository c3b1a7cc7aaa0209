#!/usr/bin/env bash
# Configures and builds everything into ./build (or $QV_BUILD_DIR).
# $QV_CMAKE_ARGS adds configure options (for instance -DQV_ASAN=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${QV_BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QV_BUILD_TYPE:-RelWithDebInfo}" ${QV_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
