#!/bin/sh
# Makes blank_picture.mpg: the black 720 x 480 picture the playback graph
# shows when its video path starts. Four 2048-byte program-stream packs:
# the first with the pack and system headers, the video of one intra
# picture (sequence header 4:3 at 29.97 frames per second, sequence and
# display extensions, GOP header, 30 slices) in the first three, and the
# sequence end code and padding in the fourth. Run once; the file is
# committed and compiled into the plug-in.
set -eu
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=black:s=720x480:r=30000/1001 -frames:v 1 \
    -c:v mpeg2video -pix_fmt yuv420p -aspect 4:3 -seq_disp_ext always -g 1 -q:v 31 -f vob "$work/video.vob"
python3 - "$work/video.vob" "$here/blank_picture.mpg" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
if len(data) != 3 * 2048:
    sys.exit('expected three packs, got %d bytes' % len(data))
# The fourth pack: the third pack's header, a video PES with the sequence
# end code, and a padding packet to the end of the pack.
last = bytearray(data[4096:4096 + 14])
end = bytes([0, 0, 1, 0xE0, 0, 7, 0x80, 0, 0]) + bytes([0, 0, 1, 0xB7])
pad_len = 2048 - 14 - len(end) - 6
padding = bytes([0, 0, 1, 0xBE, pad_len >> 8, pad_len & 0xFF]) + b'\xff' * pad_len
pack = bytes(last) + end + padding
assert len(pack) == 2048
open(sys.argv[2], 'wb').write(data + pack)
PY
