#!/usr/bin/env bash
# The database drivers and the pool against the mariadb client and isql, side by side in one run
# (see db_bench.py). usage: bench/db/run.sh [BUILD_DIR] [ROWS] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
exec python3 "$here/db_bench.py" "$build" "$@"
