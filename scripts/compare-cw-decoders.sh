#!/usr/bin/env bash
# Scores the demodulator and multimon-ng's MORSE_CW side by side on the same synthesized
# recordings (20 WPM, 700 Hz, 20 Hz/s Doppler by default). Installs multimon-ng when missing.
#   scripts/compare-cw-decoders.sh [--frames N] [--drift HZ_PER_S] [--wpm WPM]
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v multimon-ng >/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    multimon-ng
fi
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zantik-cw-compare >/dev/null
./build/bin/zantik-cw-compare "$@"
