#!/usr/bin/env bash
# Installs what is missing, builds Vexto and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test under a virtual display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh scripts/packages.txt scripts/test-packages.txt
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVEXTO_SANITIZE=ON
cmake --build build-test -j"$(nproc)"

export QT_QUICK_BACKEND=software
export QTWEBENGINE_DISABLE_SANDBOX=1
. "$top/scripts/sanitizer-options.sh"
cd build-test
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 -j"$(( $(nproc) * 2 ))" "$@"
