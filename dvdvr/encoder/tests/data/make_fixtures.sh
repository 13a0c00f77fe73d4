#!/usr/bin/env bash
# Makes the program-stream fixtures of the encoder filters' tests: one
# second of DVD-format MPEG-2 video with AC-3, MPEG-1 Layer II or linear PCM
# audio, as ffmpeg's NTSC DVD target writes them (2048-byte packs, system
# header in the first pack of each VOBU). Run from this folder.
set -euo pipefail
cd "$(dirname "$0")"
make() {
  local out=$1; shift
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=1 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
    -target ntsc-dvd -b:v 1500k -maxrate 2000k -bufsize 1835k "$@" "$out"
}
make ac3.mpg -c:a ac3 -b:a 192k
make mp2.mpg -c:a mp2 -b:a 192k
make lpcm.mpg -c:a pcm_dvd -ac 2
