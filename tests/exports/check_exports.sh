#!/usr/bin/env bash
# Each library exports its own C family and nothing else.
# usage: check_exports.sh LIBRARY REGEX
set -u
lib=$1 re=$2
syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$')
bad=$(grep -v -E "$re" <<<"$syms" || true)
if [[ -n $bad ]]; then
  echo "$lib exports symbols outside its family:"
  echo "$bad"
  exit 1
fi
echo "$lib: $(grep -c . <<<"$syms") exported symbols, all in the family"
