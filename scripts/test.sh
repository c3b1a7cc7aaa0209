#!/usr/bin/env bash
# Installs what is missing, checks the C++ files' format, builds, and runs
# the whole test suite.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-format.sh
bash scripts/build.sh
cd "${QV_BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)" --timeout 300
