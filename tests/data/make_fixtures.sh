#!/usr/bin/env bash
# Makes the end-to-end fixtures once with ffmpeg. Run from anywhere; writes
# next to itself.
#
# ntsc_cgop.mpg: four seconds of 720x480 NTSC MPEG-2 (a moving test
# pattern, closed 18-picture GOPs, no scene-cut I pictures) with stereo
# AC-3, multiplexed as DVD packs: each GOP starts a VOBU with its
# navigation pack. The replay encoder of the end-to-end test delivers it.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -v fatal -f lavfi -i "testsrc2=size=720x480:rate=30000/1001:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
  -map 0:v -map 1:a -target ntsc-dvd -aspect 4:3 \
  -b:v 700k -maxrate 1500k -bufsize 1835k -c:a ac3 -b:a 192k -ac 2 \
  -flags:v +cgop+bitexact -sc_threshold 1000000000 -fflags +bitexact \
  -y ntsc_cgop.mpg
