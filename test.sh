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
