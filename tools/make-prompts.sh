#!/usr/bin/env bash
# Makes the example service's prompts: speech from espeak-ng, turned by sox into 8 kHz mono
# 16-bit WAV files, into the folder given (created when missing). The voices that numbers are
# read from ("PlayNumber(") are trimmed of their silence so that a reading runs on: the English
# ones beside the prompts, the Chinese ones in zh/.
set -euo pipefail
out=${1:?usage: make-prompts.sh OUTDIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
say() {   # name text
    espeak-ng -v en -s 150 -w "$tmp/$1.wav" "$2"
    sox -q "$tmp/$1.wav" -r 8000 -c 1 -b 16 -e signed-integer "$out/$1.wav" norm -3
}
say welcome "Welcome to the example service. Enter some digits and then the pound key. Enter zero and pound to leave a message."
say entered "You entered"
say record "Please leave your message after the tone. Press any key when you are done."
say saved "Your message has been saved."
say goodbye "Goodbye."
say timeout "Sorry, no digits were entered."
for d in 0 1 2 3 4 5 6 7 8 9; do say "$d" "$d"; done
say star "star"

# Number voices: short words, silence cut off both ends, 20 ms kept after.
word() {   # voice folder name text
    espeak-ng -v "$1" -s 165 -w "$tmp/w.wav" "$4"
    sox -q "$tmp/w.wav" -r 8000 -c 1 -b 16 -e signed-integer "$2/$3.wav" \
        silence 1 0.01 1% reverse silence 1 0.01 1% reverse pad 0 0.02 norm -3
}
for n in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 30 40 50 60 70 80 90; do word en "$out" "$n" "$n"; done
word en "$out" 0 zero
for w in hundred thousand million billion and minus; do word en "$out" "$w" "$w"; done
word en "$out" dian point
word en "$out" yuan yuan
zh=$out/zh
mkdir -p "$zh"
i=0
for c in 零 一 二 三 四 五 六 七 八 九; do word cmn "$zh" "$i" "$c"; i=$((i + 1)); done
while read -r name text; do word cmn "$zh" "$name" "$text"; done <<'EOF'
shi 十
bai 百
qian 千
wan 万
yyi 亿
yuan 元
dian 点
jiao 角
fen 分
li 厘
gu 股
shou 手
nian 年
yue 月
ri 日
xiaoshi 小时
miao 秒
fu 负
EOF
# A 400 ms tone before recording.
sox -q -n -r 8000 -c 1 -b 16 -e signed-integer "$out/tone.wav" synth 0.4 sine 1000 vol 0.5
