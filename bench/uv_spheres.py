"""Binary STL fixtures of the mesh-boolean comparisons.

uv_spheres.py FOLDER [--box] N...: for each segment count N, two UV spheres
of radius 10, aN.stl at the origin and bN.stl moved by (4, 3, 2); with
--box also box.stl, 12 × 12 × 12 mm standing on z = 0 around the z axis.
"""
import math
import struct
import sys


def write(path, tris):
    with open(path, 'wb') as f:
        f.write(b' ' * 80 + struct.pack('<I', len(tris)))
        for t in tris:
            f.write(struct.pack('<12fH', 0, 0, 0, *t[0], *t[1], *t[2], 0))


def sphere(path, segments, off):
    rings = max(2, segments // 2)
    ring = []
    for k in range(rings + 1):
        t = math.pi * k / rings
        r = 0.0 if k in (0, rings) else 10 * math.sin(t)
        h = -10.0 if k == 0 else (10.0 if k == rings else -10 * math.cos(t))
        ring.append((r, h))
    pts = [[(r * math.cos(2 * math.pi * j / segments) + off[0], r * math.sin(2 * math.pi * j / segments) + off[1],
             h + off[2]) for j in range(segments)] for r, h in ring]
    tris = []
    for k in range(rings):
        for j in range(segments):
            j1 = (j + 1) % segments
            a, b, c, d = pts[k][j], pts[k][j1], pts[k + 1][j1], pts[k + 1][j]
            if k > 0: tris.append((a, b, c))
            if k < rings - 1: tris.append((a, c, d))
    write(path, tris)


def box(path):
    # Corner i has x = ±6 by bit 0, y by bit 1, z = 0 or 12 by bit 2.
    p = [(12 * (i & 1) - 6, 12 * ((i >> 1) & 1) - 6, 12 * ((i >> 2) & 1)) for i in range(8)]
    quads = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    write(path, [t for q in quads for t in ((p[q[0]], p[q[1]], p[q[2]]), (p[q[0]], p[q[2]], p[q[3]]))])


if __name__ == '__main__':
    work, args = sys.argv[1], sys.argv[2:]
    if '--box' in args:
        args.remove('--box')
        box(f'{work}/box.stl')
    for s in args:
        sphere(f'{work}/a{s}.stl', int(s), (0, 0, 0))
        sphere(f'{work}/b{s}.stl', int(s), (4, 3, 2))
