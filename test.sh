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

cd build
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
