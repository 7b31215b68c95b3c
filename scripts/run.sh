#!/usr/bin/env bash
# Installs what is missing, builds Vexto (Release) and starts it. Extra arguments go to Vexto.
# VEXTO_JOBS sets the build's job count (default: the number of processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh scripts/packages.txt
# Configured once; later starts only build what changed (CMake reconfigures by itself when a build file changes).
if [[ ! -f build-release/CMakeCache.txt ]]; then
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=OFF -DVEXTO_BUILD_BENCH=OFF
fi
cmake --build build-release -j"${VEXTO_JOBS:-$(nproc)}"

if [[ ! -x build-release/bin/Vexto ]]; then
    echo "run: build finished; the program does not exist yet"
    exit 0
fi
# The embedded browser's sandbox refuses to run as root.
if [[ $EUID -eq 0 ]]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    exec xvfb-run -a build-release/bin/Vexto "$@"
fi
exec build-release/bin/Vexto "$@"
