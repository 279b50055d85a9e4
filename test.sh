#!/usr/bin/env bash
# Installs what is missing, builds and runs every test under a virtual display.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh

runtime=$(mktemp -d)
config=$(mktemp -d)
trap 'rm -rf "$runtime" "$config"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
export XDG_CONFIG_HOME="$config"

results="$runtime/ctest.xml"
(
    cd build
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --output-on-failure --parallel "$(nproc)" --timeout 600 --output-junit "$results" "$@"
)

# scripts/setup.sh installed every program the tests use: in CI a test that skips is a failure.
if [[ -n "${CI:-}" ]]; then
    skipped=$(awk '
        /<testcase / { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); skip = 0 }
        /<skipped/ { skip = 1; print "skipped: " name }
        skip && /: Skipped$/ { getline; print "    " $0 }' "$results")
    if [[ -n "$skipped" ]]; then
        echo "$skipped" >&2
        exit 1
    fi
fi

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer: any finding fails
# its test. The only leaks let pass are what libdbus and QtDBus keep for the process's life.
sanitize="-fsanitize=address,undefined"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=$sanitize -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
    "-DCMAKE_EXE_LINKER_FLAGS=$sanitize"
cmake --build build-asan --parallel "$(nproc)"
(
    cd build-asan
    # Whole allocation stacks, so that a leak is told by the library that made it.
    export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0
    export LSAN_OPTIONS="suppressions=$PWD/../tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --output-on-failure --parallel "$(nproc)" --timeout 900 "$@"
)

# The relay fuzzer, built with clang on its own and run for a bounded time.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEX_FUZZ=ON -DQUORVEX_TESTS=OFF -DQUORVEX_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake --build build-fuzz --target relay_fuzzer --parallel "$(nproc)"
corpus=$(mktemp -d)
# Inputs may pass the framer's 8 KiB line and 64 KiB payload limits.
./build-fuzz/bin/relay_fuzzer -max_total_time="${QUORVEX_FUZZ_SECONDS:-60}" -timeout=10 \
    -detect_leaks=0 -print_final_stats=1 -max_len=139264 -dict=tests/fuzz/relay.dict \
    "$corpus" tests/fuzz/seeds
rm -rf "$corpus"

# The relay's transport against direct connections, on loopback sockets, for a bounded time.
cmake --build build-fuzz --target relay_transport_fuzzer --parallel "$(nproc)"
corpus=$(mktemp -d)
./build-fuzz/bin/relay_transport_fuzzer -max_total_time="${QUORVEX_TRANSPORT_FUZZ_SECONDS:-60}" \
    -timeout=30 -detect_leaks=0 -print_final_stats=1 -max_len=64 "$corpus" tests/fuzz/transport-seeds
rm -rf "$corpus"
