#!/usr/bin/env bash
# Makes the example service's prompts: speech from espeak-ng, turned by sox into 8 kHz mono
# 16-bit WAV files, into the folder given (created when missing).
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
# A 400 ms tone before recording.
sox -q -n -r 8000 -c 1 -b 16 -e signed-integer "$out/tone.wav" synth 0.4 sine 1000 vol 0.5
