#!/usr/bin/env bash
# Installs what the benchmark comparison needs beyond tools/install-deps.sh:
# PrusaSlicer, the yardstick bench/compare-prusa.py runs beside VorpexCMD.
# Not part of the CI path: CI never runs the comparison.
# Idempotent: when the packages are present it only checks and returns.
set -euo pipefail

packages=(prusa-slicer util-linux python3)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
