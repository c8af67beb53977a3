#!/usr/bin/env bash
# The picture path benchmark on an X server of its own: our capture, colour
# conversion, encoding and whole capture → bytes-on-link path per frame at
# 1920×1080 and 2732×2048, beside ffmpeg's x11grab + libx265 (ultrafast,
# zerolatency) over the same server and sizes, in one run.
#   bench/path/run.sh [BUILD_DIR]     (default build-bench; made in Release)
# Xorg with the dummy driver needs root; without it the X server is Xvfb, whose
# fixed screen cannot hold a monitor beside the main one (the run says so).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
command -v ffmpeg >/dev/null || { echo "run.sh: ffmpeg is not installed" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target bench_path >/dev/null
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$build/bench/path/bench_path" "${@:2}"
