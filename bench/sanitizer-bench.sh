# Sourced by the benches that run in the sanitizers' build: builds bench
# target $1 in build-test/ (unless VEXTO_BENCH_BUILD names a build) and sets
# `build` to the build's folder and the sanitizers' options as the tests run them.
sanitizer_bench_build() {
    build=${VEXTO_BENCH_BUILD:-}
    if [ -z "$build" ]; then
        build=$top/build-test
        cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVEXTO_SANITIZE=ON -DVEXTO_BUILD_BENCH=ON > /dev/null
        cmake --build "$build" --target "$1" -j3 > /dev/null
    fi
    build=$(cd "$build" && pwd)
    # As the tests run: a sanitizer's finding ends the process at once.
    . "$top/scripts/sanitizer-options.sh"
}
