#!/usr/bin/env bash
# Installs what the benchmark comparison needs beyond tools/install-deps.sh:
# PrusaSlicer, the yardstick bench/compare-prusa.py runs beside VorpexCMD.
# Not part of the CI path: CI never runs the comparison.
# Idempotent: when the packages are present it only checks and returns.
set -euo pipefail

packages=(prusa-slicer util-linux python3)

bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
