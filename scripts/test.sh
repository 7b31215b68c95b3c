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
# The allocator keeps freed pages and a smaller quarantine: handing a full
# 256 MB quarantine back, or pages back to the system, remaps memory and waits
# on every core, and a thread doing so inside a lock the SIP stack's real-time
# media threads share held them for 200-300 ms on a loaded machine.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1:allocator_release_to_os_interval_ms=-1:quarantine_size_mb=16
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-test
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 -j"$(( $(nproc) * 2 ))" "$@"
