#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need
# (clang with its libFuzzer runtime and LLVM's OpenMP: the fuzz preset).
# Idempotent: when all packages are present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libexpat1-dev zlib1g-dev libsqlite3-dev sqlite3 libcrypto++-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev
  qtbase5-dev qtdeclarative5-dev qml-module-qtquick2 qml-module-qtquick-controls
  qml-module-qtquick-dialogs qml-module-qtquick-layouts qml-module-qtquick-window2
  qml-module-qtgraphicaleffects qml-module-qtqml-models2
  libpolyclipping-dev admesh libadmesh-dev
  zip unzip python3 python3-cryptography locales-all
  clang libomp-dev
  libxcb1-dev
  xvfb xauth x11-utils openbox libgl1-mesa-dri libqt5svg5 imagemagick fonts-dejavu-core
)

bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
