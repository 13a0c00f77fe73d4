#!/bin/sh
# Makes the MPEG program streams the still-picture decoder tests read.
# Pictures come from ffmpeg's own test sources; every stream is muxed into
# 2048-byte packs as on a disc. Run from this folder; needs ffmpeg.
set -e
mk() { out=$1; shift; ffmpeg -v error -y "$@" -f dvd -packetsize 2048 "$out"; }

# 720x480, the moving test pattern: I P P P, progressive, defaults.
mk i720_ipp.mpg -f lavfi -i "testsrc=size=720x480:rate=30000/1001" -frames:v 4 \
   -c:v mpeg2video -g 12 -bf 0 -b:v 3M -pix_fmt yuv420p
# 704x480, interlaced coding (field DCT and field motion), non-linear quantiser,
# alternate scan and the second intra coefficient table: I P P.
mk i704_ilace.mpg -f lavfi -i "testsrc2=size=704x480:rate=30000/1001" -frames:v 3 \
   -c:v mpeg2video -g 12 -bf 0 -b:v 3M -flags +ildct+ilme -top 1 \
   -non_linear_quant 1 -qmax 28 -alternate_scan 1 -intra_vlc 1 -pix_fmt yuv420p
# 352x480, smptebars under moving noise: I B B P P (display order).
mk i352_ibbp.mpg -f lavfi -i "smptebars=size=352x480:rate=30000/1001" \
   -vf "noise=alls=3:allf=t" -frames:v 5 \
   -c:v mpeg2video -g 12 -bf 2 -b:v 800k -pix_fmt yuv420p
# 352x240, interlaced coding: the coded picture is 256 lines high. I P P.
mk i352x240_ilace.mpg -f lavfi -i "testsrc=size=352x240:rate=30000/1001" -frames:v 3 \
   -c:v mpeg2video -g 12 -bf 0 -b:v 1M -flags +ildct+ilme -pix_fmt yuv420p
# 352x240 MPEG-1 video: I P P.
mk i352x240_mpeg1.mpg -f lavfi -i "testsrc2=size=352x240:rate=30000/1001" -frames:v 3 \
   -c:v mpeg1video -g 12 -bf 0 -b:v 1M -pix_fmt yuv420p

# Fuzz seeds (../corpus): a control byte, then the video elementary stream
# (ffmpeg -i X.mpg -map 0:v -c copy -f mpeg2video X.m2v) or raw packs:
#   es_interlaced_ipp  00 + i352x240_ilace.m2v
#   es_mpeg1_cut       0A + first 12000 bytes of i352x240_mpeg1.m2v
#   es_ibbp            13 + i352_ibbp.m2v
#   packs_mpeg1        91 + first 12288 bytes of i352x240_mpeg1.mpg
#   es_field_pair      00 + the I top field and P bottom field stream that
#                      field_picture_test.cpp writes bit by bit
#   packs_repeated_sequence  80 + first 6144 bytes of F3_repeated_sequence_start.mpg
#   packs_oversized_length   80 + first 8192 bytes of i720_ipp.mpg, each video
#                            packet's length set to FF FF
#   es_cut_headers     00 + first 6000 bytes of i720_ipp.m2v with a cut
#                      sequence header, a cut picture header and a bare
#                      extension start code before its first picture header
#
# F3_repeated_sequence_start.mpg comes from the outside checks: a PAL DVD
# stream with a run of repeated 00 00 01 B3 in its second pack.
