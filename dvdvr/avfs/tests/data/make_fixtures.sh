#!/bin/sh
# Makes the program-stream fixture of the recovery-read test: MPEG-2 video
# and MPEG-1 Layer II audio in 2048-byte packs, as a VRO holds them.
set -e
cd "$(dirname "$0")"
ffmpeg -y -loglevel error -f lavfi -i testsrc=size=352x240:rate=30000/1001 \
  -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 \
  -c:v mpeg2video -b:v 1500k -g 15 -c:a mp2 -b:a 192k -ar 48000 \
  -f vob -packetsize 2048 -muxrate 10080000 movie.vro
