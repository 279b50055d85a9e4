#!/usr/bin/env bash
# Installs what is missing, builds and starts Project Quorvex.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
exec ./build/bin/quorvex "$@"
