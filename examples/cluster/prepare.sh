#!/usr/bin/env bash
# Lays out the cluster in OUTDIR: the balancer's files (kamailio.cfg, dispatcher.list), the
# table (calls.sql) and one run folder per copy (copy1/, copy2/) holding the program, its
# libraries, the flow and the prompts. Each copy then runs from its own folder.
#   usage: prepare.sh BIN_DIR OUTDIR [PROMPTS_DIR]
#   (BIN_DIR is build/bin; without PROMPTS_DIR the prompts are made with tools/make-prompts.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: prepare.sh BIN_DIR OUTDIR [PROMPTS_DIR]}
out=${2:?usage: prepare.sh BIN_DIR OUTDIR [PROMPTS_DIR]}
prompts=${3:-}
mkdir -p "$out"
cp "$here/kamailio.cfg" "$here/dispatcher.list" "$here/calls.sql" "$here/calls.xml" "$out"/
if [[ -z $prompts ]]; then
    prompts=$out/prompts
    [[ -f $prompts/welcome.wav ]] || bash "$here/../../tools/make-prompts.sh" "$prompts"
fi
for copy in copy1 copy2; do
    mkdir -p "$out/$copy/messages"
    cp "$bin"/HbTelSipRun "$bin"/libHbrSipApi.so "$bin"/libHbrMediaApi.so "$bin"/libHbrMsrpApi.so "$out/$copy"/
    cp "$here/$copy"/HbTelRun.cfg "$here/$copy"/SipCfg.ini "$here/answer_db.hbs" "$out/$copy"/
    rm -rf "$out/$copy/prompts"
    cp -r "$prompts" "$out/$copy/prompts"
done
echo "cluster laid out in $out"
