#!/usr/bin/env bash
# Makes the program-stream fixture of the pack parser tests: half a second of a
# test picture and a tone, multiplexed as a DVD program stream (2048-byte
# packs, MPEG-2 video, AC-3 audio in private stream 1, navigation packs).
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -v error -y \
  -f lavfi -i "testsrc=size=720x480:rate=30000/1001" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t 0.5 -target ntsc-dvd -b:v 800k -maxrate 800k -bufsize 224k -g 15 \
  ntsc_dvd_halfsecond.mpg
