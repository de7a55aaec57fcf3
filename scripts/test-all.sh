#!/usr/bin/env bash
# Installs what the build needs, then builds and runs every test three ways:
#   build/       Release: unit, window (offscreen) and command-line tests
#   build-asan/  the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-fuzz/  short, fixed libFuzzer runs over the decoder (clang)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZANTIK_BUILD_UI=ON -DZANTIK_BUILD_TESTS=ON \
  -DZANTIK_BUILD_BENCH=ON -DZANTIK_SANITIZE=OFF -DZANTIK_FUZZ=OFF
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTIK_SANITIZE=ON \
  -DZANTIK_BUILD_UI=ON -DZANTIK_BUILD_TESTS=ON -DZANTIK_BUILD_BENCH=OFF -DZANTIK_FUZZ=OFF
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== libFuzzer"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTIK_FUZZ=ON \
  -DZANTIK_BUILD_UI=OFF -DZANTIK_BUILD_BENCH=OFF -DZANTIK_BUILD_TESTS=OFF
cmake --build build-fuzz -j"$jobs"
ctest --test-dir build-fuzz --output-on-failure
