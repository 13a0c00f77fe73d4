#!/usr/bin/env bash
# Makes the playback fixtures once with ffmpeg: two seconds of 720x480 NTSC
# MPEG-2 video (a moving test pattern, B pictures, 15-picture GOPs) in
# 2048-byte DVD packs, with MPEG audio, with 5.1 AC-3 and with LPCM; short
# PAL streams of the same kinds; a stream with one sequence header (needs
# mpeg2enc and mplex); and
# the demultiplexer's fuzz corpus from their first packs. Run from
# anywhere; writes next to itself.
set -euo pipefail
cd "$(dirname "$0")"
video=(-f lavfi -i "testsrc2=size=720x480:rate=30000/1001:duration=2")
audio=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2")
common=(-map 0:v -map 1:a -c:v mpeg2video -b:v 600k -maxrate 600k -bufsize 1835k -g 15 -bf 2 -aspect 4:3
        -pix_fmt yuv420p -f dvd -fflags +bitexact -flags:v +bitexact -y)
ffmpeg -v fatal "${video[@]}" "${audio[@]}" "${common[@]}" -c:a mp2 -b:a 128k -ac 2 data/ntsc_mp2.mpg
ffmpeg -v fatal "${video[@]}" "${audio[@]}" "${common[@]}" -c:a ac3 -b:a 384k -ac 6 data/ntsc_ac3.mpg
ffmpeg -v fatal "${video[@]}" "${audio[@]}" "${common[@]}" -c:a pcm_s16be -ac 2 data/ntsc_lpcm.mpg
# 15 pictures of 720x576 PAL (-target pal-dvd, a fixed quantiser to keep
# them small, 12-picture GOPs), 4:3 and 16:9, with MPEG audio, 5.1 AC-3
# and LPCM.
pal_video=(-f lavfi -i "testsrc2=size=720x576:rate=25:duration=0.6")
pal_audio=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.6")
pal=(-map 0:v -map 1:a -target pal-dvd -q:v 8 -g 12 -bf 2 -fflags +bitexact -flags:v +bitexact -y)
ffmpeg -v fatal "${pal_video[@]}" "${pal_audio[@]}" "${pal[@]}" -aspect 4:3 -c:a mp2 -b:a 128k -ac 2 data/pal43_mp2.mpg
ffmpeg -v fatal "${pal_video[@]}" "${pal_audio[@]}" "${pal[@]}" -aspect 16:9 -c:a ac3 -b:a 384k -ac 6 data/pal169_ac3.mpg
ffmpeg -v fatal "${pal_video[@]}" "${pal_audio[@]}" "${pal[@]}" -aspect 4:3 -c:a pcm_s16be -ac 2 data/pal43_lpcm.mpg
# Three seconds of 352x240 MPEG-2 (I and P pictures, 15-picture GOPs) with
# one sequence header at its start, as mpeg2enc writes it, multiplexed by
# mplex into 2048-byte packs.
ffmpeg -v fatal -f lavfi -i "testsrc2=size=352x240:rate=30000/1001:duration=3" -f yuv4mpegpipe -pix_fmt yuv420p - |
  mpeg2enc -v 0 -f 3 -F 4 -n n -G 15 -g 15 -R 0 -q 16 -b 800 -o one_sequence_header.m2v
mplex -v 0 -f 3 -o data/ntsc_one_sequence_header.mpg one_sequence_header.m2v
rm one_sequence_header.m2v
for f in mp2 ac3 lpcm; do
  head -c 16384 "data/ntsc_$f.mpg" > "corpus/head_$f.mpg"
done
# A pack cut short, and one with a PES length past the pack.
head -c 3000 data/ntsc_mp2.mpg > corpus/cut_pack.mpg
python3 - <<'PY'
data = bytearray(open("data/ntsc_mp2.mpg", "rb").read()[:8192])
i = data.find(b"\x00\x00\x01\xe0")
data[i + 4:i + 6] = b"\xff\xf0"
open("corpus/long_pes.mpg", "wb").write(bytes(data))
PY
