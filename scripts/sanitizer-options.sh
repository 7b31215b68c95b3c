# Sourced by whatever runs the sanitizers' build as the tests do: a finding
# ends the process at once. The allocator keeps freed pages and a smaller
# quarantine: handing a full 256 MB quarantine back, or pages back to the
# system, remaps memory and waits on every core, and a thread doing so inside
# a lock the SIP stack's real-time media threads share held them for
# 200-300 ms on a loaded machine.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1:allocator_release_to_os_interval_ms=-1:quarantine_size_mb=16
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
