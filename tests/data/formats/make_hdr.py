#!/usr/bin/env python3
"""Writes the SDR pictures the HDR tests compare with, and the same pictures
as HDR signals (PQ and HLG in BT.2020, reference white at 203 cd/m2 as BT.2408
puts it) and in Display P3, as 16-bit PNGs tagged with cICP for the encoders;
and patches of highlights in colour.
Plain Python: python3 make_hdr.py OUTPUT-FOLDER"""
import math, os, struct, sys, zlib

W, H = 64, 48

def sdr_picture():
    """Colour bars above, a grey and a colour ramp below, and a patch of HDR
    highlight (1000 cd/m2 white) whose SDR rendering is white."""
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            if y < 20:
                row.append(bars[x * len(bars) // W])
            elif y < 34:
                v = round(x * 255 / (W - 1))
                row.append((v, v, v))
            else:
                row.append((round(x * 255 / (W - 1)), 128, round(255 - x * 255 / (W - 1))))
        rows.append(row)
    return rows

HIGHLIGHT = (48, 56, 24, 32)  # x0, x1, y0, y1: 5 times reference white in the HDR pictures

def in_highlight(x, y):
    return HIGHLIGHT[0] <= x < HIGHLIGHT[1] and HIGHLIGHT[2] <= y < HIGHLIGHT[3]

def to_linear(v):
    c = v / 255
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

def to_srgb(c):
    c = min(max(c, 0.0), 1.0)
    return 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055

def xyz_matrix(p):
    (rx, ry), (gx, gy), (bx, by) = p
    wx, wy = 0.3127, 0.3290
    col = lambda x, y: (x / y, 1.0, (1 - x - y) / y)
    r, g, b = col(rx, ry), col(gx, gy), col(bx, by)
    m = [[r[0], g[0], b[0]], [r[1], g[1], b[1]], [r[2], g[2], b[2]]]
    s = solve(m, col(wx, wy))
    return [[m[i][j] * s[j] for j in range(3)] for i in range(3)]

def solve(m, v):
    inv = inverse(m)
    return [sum(inv[i][k] * v[k] for k in range(3)) for i in range(3)]

def inverse(m):
    a, b, c = m[0]; d, e, f = m[1]; g, h, i = m[2]
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
            [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
            [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]]

def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]

def apply(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]

BT709 = ((0.64, 0.33), (0.30, 0.60), (0.15, 0.06))
BT2020 = ((0.708, 0.292), (0.170, 0.797), (0.131, 0.046))
P3 = ((0.680, 0.320), (0.265, 0.690), (0.150, 0.060))
TO_2020 = mul(inverse(xyz_matrix(BT2020)), xyz_matrix(BT709))
P3_TO_709 = mul(inverse(xyz_matrix(BT709)), xyz_matrix(P3))

def pq(nits):
    m1, m2 = 2610 / 16384, 2523 / 4096 * 128
    c1, c2, c3 = 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
    y = (max(nits, 0) / 10000) ** m1
    return ((c1 + c2 * y) / (1 + c3 * y)) ** m2

def hlg(e):
    a, b, c = 0.17883277, 1 - 4 * 0.17883277, 0.55991073
    e = max(e, 0)
    return math.sqrt(3 * e) if e <= 1 / 12 else a * math.log(12 * e - b) + c

def hdr_pixel(rgb, highlight, transfer):
    lin = apply(TO_2020, [to_linear(v) for v in rgb])
    if highlight:
        lin = [5.0, 5.0, 5.0]
    if transfer == 'pq':
        return [pq(203 * c) for c in lin]
    # HLG: display light relative to 1000 cd/m2, back through the OOTF (gamma 1.2) to scene light.
    d = [203 / 1000 * c for c in lin]
    yd = 0.2627 * d[0] + 0.6780 * d[1] + 0.0593 * d[2]
    scale = yd ** ((1 - 1.2) / 1.2) if yd > 0 else 0
    return [hlg(c * scale) for c in d]

def png(path, rows, depth, cicp=None):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b''
    for row in rows:
        raw += b'\0' + b''.join(struct.pack('>HHH' if depth == 16 else 'BBB', *p) for p in row)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', len(rows[0]), len(rows), depth, 2, 0, 0, 0))
    if cicp:
        data += chunk(b'cICP', bytes(cicp))
    data += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(path, 'wb').write(data)

def main(out):
    sdr = sdr_picture()
    reference = [[(255, 255, 255) if in_highlight(x, y) else p for x, p in enumerate(row)] for y, row in enumerate(sdr)]
    png(os.path.join(out, 'hdr-reference.png'), reference, 8)
    for transfer, code in (('pq', 16), ('hlg', 18)):
        rows = [[tuple(round(min(max(c, 0), 1) * 65535) for c in hdr_pixel(p, in_highlight(x, y), transfer))
                 for x, p in enumerate(row)] for y, row in enumerate(sdr)]
        png(os.path.join(out, transfer + '-bt2020.png'), rows, 16, (9, code, 0, 1))
    # Display P3: the SDR picture's colours, and P3's own pure colours, which sRGB shows clipped.
    p3_rows, p3_reference = [], []
    to_p3 = inverse(P3_TO_709)
    for y, row in enumerate(sdr):
        p3_row, ref_row = [], []
        for x, p in enumerate(row):
            if y < 8:
                v = sdr[0][x * 8 // W * W // 8]  # the bars as P3's own primaries
                p3 = [c / 255 for c in v]
            else:
                p3 = [to_srgb(c) for c in apply(to_p3, [to_linear(c) for c in p])]
            srgb = [to_srgb(c) for c in apply(P3_TO_709, [to_linear(round(c * 255)) for c in p3])]
            p3_row.append(tuple(round(c * 255) for c in p3))
            ref_row.append(tuple(round(c * 255) for c in srgb))
        p3_rows.append(p3_row)
        p3_reference.append(ref_row)
    png(os.path.join(out, 'p3-cicp.png'), p3_rows, 8, (12, 13, 0, 1))
    # Highlights in colour, as PQ in BT.2020: sRGB's orange (255, 128, 0) and green at four times
    # reference white, a pale orange at three, and a grey below white; patches of 8 x 8 pixels.
    patches = [[4, 4 * 0.2158605, 0], [0, 4, 0], [3, 2.5, 1], [0.8, 0.8, 0.8]]
    row = [tuple(round(pq(203 * max(c, 0)) * 65535) for c in apply(TO_2020, patches[x // 8]))
           for x in range(8 * len(patches))]
    png(os.path.join(out, 'pq-highlights.png'), [row] * 8, 16, (9, 16, 0, 1))
    png(os.path.join(out, 'p3-reference.png'), p3_reference, 8)

if __name__ == '__main__':
    main(sys.argv[1])
