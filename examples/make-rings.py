#!/usr/bin/env python3
"""Writes rings.xbm, the example picture that comes with the project:
concentric rings around a hot spot, crossed by a diagonal band, 97 x 61
pixels (an odd size, so rows end in padding bits). Run it again to remake
the file; the output is the same every time."""
import math
import os

W, H = 97, 61
CX, CY = 40, 30


def black(x, y):
    r = math.hypot(x - CX, y - CY)
    ring = int(r) // 4 % 2 == 0 and r < 28
    band = abs((x - y) - 30) < 5
    return ring != band


def main():
    out = []
    out.append("#define rings_width %d" % W)
    out.append("#define rings_height %d" % H)
    out.append("#define rings_x_hot %d" % CX)
    out.append("#define rings_y_hot %d" % CY)
    out.append("static unsigned char rings_bits[] = {")
    values = []
    for y in range(H):
        for bx in range((W + 7) // 8):
            v = 0
            for bit in range(8):
                x = bx * 8 + bit
                if x < W and black(x, y):
                    v |= 1 << bit  # XBM: leftmost pixel in the lowest bit
            values.append("0x%02x" % v)
    lines = []
    for i in range(0, len(values), 12):
        lines.append("   " + ", ".join(values[i:i + 12]))
    out.append(",\n".join(lines) + "};")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rings.xbm")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
