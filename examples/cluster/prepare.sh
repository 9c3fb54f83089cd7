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
# kamailio's module folder differs by architecture and distribution: the first that holds tm.so
# of the multiarch folder (Debian, Ubuntu), lib64 and lib; KAMAILIO_MODULES names it instead.
mods=${KAMAILIO_MODULES:-}
if [[ -z $mods ]]; then
    triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null || true)
    for d in ${triplet:+/usr/lib/$triplet/kamailio/modules} /usr/lib64/kamailio/modules /usr/lib/kamailio/modules \
             /usr/local/lib64/kamailio/modules /usr/local/lib/kamailio/modules; do
        [[ -f $d/tm.so ]] && { mods=$d; break; }
    done
fi
if [[ -n $mods ]]; then
    sed -i "s|^mpath=.*|mpath=\"${mods%/}/\"|" "$out/kamailio.cfg"
else
    echo "prepare.sh: kamailio's modules (tm.so) not found; set KAMAILIO_MODULES=FOLDER" >&2
fi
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
