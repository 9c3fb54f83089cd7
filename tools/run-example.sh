#!/usr/bin/env bash
# Installs what is missing, builds HbTelSipRun and starts the example answering service on the
# configuration in examples/ (SIP on 127.0.0.1:5080, lines 0-3). The program runs from its own
# folder, so the program, its libraries and the example files are copied into build/example-run/
# first, and the prompts are made there (espeak-ng and sox, tools/make-prompts.sh). Ctrl-C (or
# SIGTERM) stops it; the lines' output is in build/example-run/_stdout<line>.txt, recorded
# messages in messages/, traces in RawLog.txt and msg_log*.txt there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target HbTelSipRun
run=build/example-run
mkdir -p "$run"
cp build/bin/HbTelSipRun build/bin/libHbrSipApi.so build/bin/libHbrMediaApi.so build/bin/libHbrMsrpApi.so "$run"/
cp examples/*.hbs examples/*.cfg examples/*.ini "$run"/
[[ -f $run/prompts/welcome.wav ]] || bash tools/make-prompts.sh "$run/prompts"
mkdir -p "$run/messages"
cd "$run"
echo "HbTelSipRun running in $PWD (Ctrl-C stops it)"
exec ./HbTelSipRun
