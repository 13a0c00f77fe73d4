#!/usr/bin/env python3
"""Judges a skin folder from outside: the skin file read with struct, every
picture the skinned windows load opened with Pillow. Exits 1 with the
findings when something is wrong.

    check_default_skin.py <skin folder>
"""
import os
import struct
import sys

from PIL import Image

folder = sys.argv[1]
problems = []


def fail(text):
    problems.append(text)


with open(os.path.join(folder, "kiso.qss"), "rb") as f:
    data = f.read()
if data[:4] != b"qss3":
    sys.exit("no signature")
names = [data[4 + 32 * k:36 + 32 * k].split(b"\0")[0].decode("ascii") for k in range(4)]
count = (len(data) - 144) // 4
table = struct.unpack_from("<%di" % count, data, 144)


def whole(i):
    return table[i] if i < count else 0


def pair(i):
    low, high = struct.unpack_from("<hh", data, 144 + 4 * i) if i < count else (0, 0)
    return low, high


pictures_dir = os.path.join(folder, names[0])
sizes = {}


def picture(pid):
    if pid in sizes:
        return sizes[pid]
    path = os.path.join(pictures_dir, "%d.bmp" % pid)
    if not os.path.exists(path):
        fail("picture %d missing" % pid)
        sizes[pid] = (0, 0)
        return sizes[pid]
    with open(path, "rb") as f:
        header = f.read(30)
    bits = struct.unpack_from("<H", header, 28)[0]
    with Image.open(path) as im:
        im.load()
        if im.format != "BMP" or im.mode != "RGB" or bits != 24:
            fail("picture %d is %s %s %d-bit" % (pid, im.format, im.mode, bits))
        sizes[pid] = im.size
    return sizes[pid]


def same_size(ids, what):
    first = picture(ids[0])
    for pid in ids[1:]:
        if picture(pid) != first:
            fail("%s: picture %d is %s, %d is %s" % (what, pid, picture(pid), ids[0], first))
    return first


def inside(where, size, area, what):
    x, y = where
    w, h = size
    if x < 0 or y < 0 or x + w > area[0] or y + h > area[1]:
        fail("%s at %s size %s leaves its window %s" % (what, where, size, area))


def overlapping(boxes, what):
    for i, (a, an) in enumerate(boxes):
        for b, bn in boxes[i + 1:]:
            if a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]:
                fail("%s: %s and %s overlap" % (what, an, bn))


def four(base):
    return [base, base + 1, base + 2, base + 3]


# Main control panel.
panel = pair(1)
long_panel = pair(146)
if picture(10001) != panel:
    fail("panel size %s differs from picture 10001 %s" % (panel, picture(10001)))
inside(pair(30), picture(10001), panel, "base picture")
inside(pair(145), picture(10002), panel, "normal-style picture")
inside(pair(145), picture(10003), long_panel, "long-style picture")
if long_panel[0] != panel[0] or long_panel[1] < panel[1]:
    fail("long style %s is not the normal %s made longer" % (long_panel, panel))

main_buttons = {
    3: [11001, 11002, 11003, 11004, 11005], 4: [11011, 11012, 11013, 11014, 11015],
    5: [11021, 11022, 11023, 11024, 11025], 6: four(12001), 7: four(12011), 8: four(12021), 9: four(12031),
    10: four(13001) + four(13005), 11: four(12041), 12: four(13041), 13: four(12061), 14: four(12071),
    15: four(12081), 16: four(12191), 17: four(12091), 18: four(12101), 19: four(12111), 20: four(12121),
    21: four(12131), 22: four(12141), 23: four(12151), 24: [13021, 13022, 13023, 13024, 13025],
    26: four(12181), 37: four(12211), 38: four(12281), 39: four(12291), 40: four(12251),
    42: [13051, 13052, 13053, 13054, 13055], 43: four(13061), 44: four(13071) + [13075, 13076],
    45: [13081, 13082, 13083, 13084, 13085], 176: four(12271),
}
long_buttons = {155 + m: [12701 + 10 * m + k for k in range(5)] for m in range(4)}
long_buttons.update({150 + m: [12801 + 10 * m, 12804 + 10 * m] for m in range(4)})
long_buttons.update({160 + n: four(12501 + 10 * n) for n in range(1, 13)})
boxes = []
for index, ids in main_buttons.items():
    size = same_size(ids, "main panel button %d" % index)
    inside(pair(index), size, panel, "main panel button %d" % index)
    if index not in (38, 39):  # fast forward takes 39 when rewind is not offered
        boxes.append(((*pair(index), *size), "button %d" % index))
for index, ids in long_buttons.items():
    size = same_size(ids, "long-style button %d" % index)
    inside(pair(index), size, long_panel, "long-style button %d" % index)
    boxes.append(((*pair(index), *size), "button %d" % index))
for index in range(33, 37):
    inside(pair(index), picture(12201), panel, "sibling-tool button %d" % index)
for pid in (12202, 12203):
    picture(pid)

# Seek bar.
track = picture(10500)
inside(pair(29), track, panel, "seek bar")
boxes.append(((*pair(29), *track), "seek bar"))
thumb = same_size([10501, 10502], "seek bar thumb")
if thumb[1] > track[1] or thumb[0] >= track[0]:
    fail("thumb %s does not fit the track %s" % (thumb, track))
left, right = pair(41)
if left < 0 or right < 0 or left + right >= track[0]:
    fail("track margins %s" % ((left, right),))
if whole(32) != 0:
    fail("the seek bar is vertical")

# Status window inside the panel.
s_left = pair(31)[0]
s_right, s_bottom = pair(2)
status = (s_right - s_left, s_bottom - s_left)
inside((s_left, s_left), status, panel, "status window")
boxes.append(((s_left, s_left, *status), "status window"))
if picture(15001) != status:
    fail("status window %s differs from picture 15001 %s" % (status, picture(15001)))
seg_w, seg_h = pair(73)
gap, segments = whole(74), whole(75)
if segments <= 0 or seg_w <= 0 or seg_h <= 0 or gap < 0:
    fail("level bar of %d segments %dx%d gap %d" % (segments, seg_w, seg_h, gap))
inside(pair(72), (segments * (seg_w + gap) - gap, seg_h), status, "level bar")
for slot in range(7):
    x, y = pair(76 + slot)
    size = whole(83 + slot)
    if size <= 0:
        fail("slot %d font size %d" % (slot, size))
    inside((x, y), (1, size), status, "text slot %d" % slot)
    if whole(90 + slot) == whole(71) or whole(90 + slot) < 0:
        fail("slot %d colour" % slot)
for index in range(110, 117):
    if not 0 <= whole(index) <= 6:
        fail("status slot value %d is %d" % (index, whole(index)))
overlapping(boxes, "main panel")

# Mini control panel.
mini = pair(121)
if picture(10100) != mini:
    fail("mini panel size %s differs from picture 10100 %s" % (mini, picture(10100)))
mini_buttons = {128: four(12001), 129: four(12011), 130: four(12021), 131: four(12031),
                132: four(13001) + four(13005), 133: four(12071), 134: four(12111), 138: four(12261)}
boxes = []
for index, ids in mini_buttons.items():
    size = same_size(ids, "mini panel button %d" % index)
    inside(pair(index), size, mini, "mini panel button %d" % index)
    boxes.append(((*pair(index), *size), "button %d" % index))
overlapping(boxes, "mini panel")
inside(pair(122), (1, whole(123)), mini, "mini panel text")

# TV frame.
title_h = picture(20001)[1]
if picture(20002)[1] != title_h or picture(20003)[1] != title_h or picture(20002)[0] <= 0:
    fail("title bar pictures %s %s %s" % (picture(20001), picture(20002), picture(20003)))
right_w = picture(20003)[0]
title_buttons = {59: [21011, 21012, 21013], 60: [21021, 21022, 21023, 21025, 21026, 21027],
                 61: [21031, 21032, 21033], 62: [21041, 21042, 21043, 21044]}
boxes = []
for index, ids in title_buttons.items():
    size = same_size(ids, "title button %d" % index)
    inside(pair(index), size, (right_w, title_h), "title button %d" % index)
    boxes.append(((*pair(index), *size), "title button %d" % index))
overlapping(boxes, "title bar")
frame = pair(54)
video_x, video_y = pair(51)
if video_y < title_h or video_x < 0:
    fail("video area origin %s under the title bar of %d" % ((video_x, video_y), title_h))
if whole(55) > frame[0] or whole(56) > frame[1] or whole(55) <= 0 or whole(56) <= title_h:
    fail("minimum size %d x %d against %s" % (whole(55), whole(56), frame))
if whole(52) < 0 or whole(53) < 0:
    fail("frame margins")
if frame[0] - whole(52) <= 0 or frame[1] - whole(53) - title_h <= 0:
    fail("no room for the picture in %s" % (frame,))

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("skin %s: %d values, %d pictures checked" % (folder, count, len(sizes)))
