#!/usr/bin/env bash
# The settings as the readers know them, against what operators are given:
#  - every key that HbTelRun.cfg's and SipCfg.ini's readers recognise is described in
#    docs/settings.md and known to the start's unknown-key check (config/CfgKeys.cpp);
#  - every key of the shipped configurations (examples/, examples/cluster/) is one the readers
#    recognise: an unknown key is ignored without a word, so a misspelt one would quietly fall
#    back to its default.
# Usage: settings_keys.sh SOURCE_DIR
top=${1:?source dir}
fail=0
run_keys=$(grep -o 'key == "[A-Z0-9_]*"' "$top/config/RunCfg.cpp" | cut -d'"' -f2 | sort -u)
sip_keys=$(grep -o 'Is(key, "[A-Za-z]*")' "$top/lines/sip/SipCfg.cpp" | cut -d'"' -f2 | sort -u)
[[ $(wc -w <<< "$run_keys") -ge 20 && $(wc -w <<< "$sip_keys") -ge 10 ]] ||
    { echo "FAIL: the readers' keys were not found ($run_keys / $sip_keys)"; exit 1; }
for k in $run_keys $sip_keys; do
    grep -q "\`$k\`" "$top/docs/settings.md" || { echo "FAIL: $k is not described in docs/settings.md"; fail=1; }
done
grep -q '`reg<N>`' "$top/docs/settings.md" || { echo "FAIL: account lines are not described"; fail=1; }
# The start's unknown-key check warns about any key its table lacks: a key the readers take must
# be in that table too.
for k in $run_keys $sip_keys; do
    grep -q "\"$k\"" "$top/config/CfgKeys.cpp" || { echo "FAIL: $k is read but config/CfgKeys.cpp does not know it"; fail=1; }
done

# key: the text before '=' with blanks removed, comments and line lists left out.
keys_of() { sed 's#//.*##' "$1" | tr -d ' \t\r' | grep '=' | cut -d= -f1 | grep -v '^[0-9]'; }
for f in "$top"/examples/HbTelRun.cfg "$top"/examples/*/*/HbTelRun.cfg; do
    for k in $(keys_of "$f"); do
        grep -qx "$(tr a-z A-Z <<< "$k")" <<< "$run_keys" || { echo "FAIL: $f: unknown key $k"; fail=1; }
    done
done
for f in "$top"/examples/SipCfg.ini "$top"/examples/*/*/SipCfg.ini; do
    for k in $(keys_of "$f"); do
        grep -qix "$k" <<< "$sip_keys" || [[ $k =~ ^[Rr][Ee][Gg][0-9]+$ ]] ||
            { echo "FAIL: $f: unknown key $k"; fail=1; }
    done
done
[[ $fail == 0 ]] && echo "PASS: $(wc -w <<< "$run_keys $sip_keys") keys described, shipped configurations known"
exit $fail
