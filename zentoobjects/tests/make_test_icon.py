#!/usr/bin/env python3
"""Writes a 1x1 32-bit icon file: the icon resource of the message-handler suite."""
import struct
import sys

image = struct.pack("<IiiHHIIiiII", 40, 1, 2, 1, 32, 0, 0, 0, 0, 0, 0)  # BITMAPINFOHEADER, height doubled
image += bytes([0, 0, 255, 255])  # one opaque red pixel (BGRA)
image += bytes(4)                 # AND mask: one row padded to 32 bits
header = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, len(image), 6 + 16)
with open(sys.argv[1], "wb") as f:
    f.write(header + entry + image)
