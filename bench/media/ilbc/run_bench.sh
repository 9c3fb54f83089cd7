#!/usr/bin/env bash
# Makes 60 s of speech with espeak-ng (8000 Hz) in a temporary folder and runs the iLBC / G.729
# encoding benchmark on it.   run_bench.sh <bench_ilbc_encode>
set -euo pipefail
bench=$1
for t in espeak-ng ffmpeg; do
  command -v "$t" >/dev/null || { echo "bench_ilbc: $t not installed"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en -s 150 -w "$tmp/en.wav" "Thank you for calling. All of our agents are busy at the moment.
  Please stay on the line and your call will be answered in the order it was received. You can
  also reach us on the web, where most questions are answered within one working day."
espeak-ng -v cmn -s 150 -w "$tmp/zh.wav" "您好，欢迎致电。我们的客服人员正在忙线中，请您稍候，您的来电将按顺序接听。"
# Both voices in turn, repeated and cut to exactly 60 s.
ffmpeg -nostdin -v error -y -i "$tmp/en.wav" -i "$tmp/zh.wav" \
  -filter_complex "[0:a]aresample=8000[a];[1:a]aresample=8000[b];[a][b]concat=n=2:v=0:a=1,aloop=loop=-1:size=2e9" \
  -t 60 -ac 1 -ar 8000 -f s16le "$tmp/speech.raw"
"$bench" "$tmp/speech.raw"
