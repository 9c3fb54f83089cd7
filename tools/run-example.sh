#!/usr/bin/env bash
# Installs what is missing, builds HbTelSipRun and starts it on the configuration in examples/.
# The program runs from its own folder, so the program, its libraries and the example files are
# copied into build/example-run/ first. Ctrl-C (or SIGTERM) stops it; the lines' output is in
# build/example-run/_stdout<line>.txt, its traces in RawLog.txt and msg_log*.txt there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target HbTelSipRun
run=build/example-run
mkdir -p "$run"
cp build/bin/HbTelSipRun build/bin/libHbrSipApi.so build/bin/libHbrMediaApi.so build/bin/libHbrMsrpApi.so "$run"/
cp examples/* "$run"/
cd "$run"
echo "HbTelSipRun running in $PWD (Ctrl-C stops it)"
exec ./HbTelSipRun
