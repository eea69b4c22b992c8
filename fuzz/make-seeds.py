#!/usr/bin/env python3
"""Writes small valid maps (ident IBSP, version 46) into the directory given,
as seeds for the loader's fuzz target: a floor brush, a clip brush, a water
brush, an inline model with its entity, and a curved patch."""
import os
import struct
import sys


def build(with_patch, with_model):
    entities = b'{\n"classname" "worldspawn"\n}\n{\n"classname" "info_player_deathmatch"\n"origin" "0 0 24"\n}\n'
    if with_model:
        entities += b'{\n"classname" "func_door"\n"model" "*1"\n"origin" "0 0 8"\n}\n'
    entities += b"\0"
    shaders = b""
    for name, contents in ((b"textures/solid", 1), (b"common/clip", 0x10000), (b"liquids/water", 0x20)):
        shaders += name.ljust(64, b"\0") + struct.pack("<ii", 0, contents)
    planes, sides, brushes = b"", b"", b""

    def box(lo, hi, shader):
        nonlocal planes, sides, brushes
        first = len(sides) // 8
        for axis in range(3):
            for sign in (1, -1):
                n = [0.0, 0.0, 0.0]
                n[axis] = float(sign)
                d = hi[axis] if sign > 0 else -lo[axis]
                plane = len(planes) // 16
                planes += struct.pack("<4f", *n, d)
                sides += struct.pack("<ii", plane, shader)
        brushes += struct.pack("<iii", first, 6, shader)

    box((-256, -256, -16), (256, 256, 0), 0)
    box((100, -50, 0), (120, 50, 100), 1)
    box((-120, -50, 0), (-100, 50, 40), 2)
    world_brushes = len(brushes) // 12
    if with_model:
        box((-16, -16, 0), (16, 16, 64), 0)
    verts, surfaces = b"", b""
    if with_patch:
        for row in range(3):
            for col in range(3):
                x, y = col * 32.0, row * 32.0
                z = 16.0 if (row, col) == (1, 1) else 0.0
                verts += struct.pack("<3f2f2f3f4B", x, y, z, 0, 0, 0, 0, 0, 0, 1, 255, 255, 255, 255)
        surfaces += struct.pack("<iiiiiiii", 0, -1, 2, 0, 9, 0, 0, 0) + bytes(64) + struct.pack("<ii", 3, 3)
    models = struct.pack("<6fiiii", -256, -256, -16, 256, 256, 100, 0, len(surfaces) // 104, 0, world_brushes)
    if with_model:
        models += struct.pack("<6fiiii", -16, -16, 0, 16, 16, 64, 0, 0, world_brushes, 1)
    lumps = [b""] * 17
    lumps[0], lumps[1], lumps[2], lumps[7] = entities, shaders, planes, models
    lumps[8], lumps[9], lumps[10], lumps[13] = brushes, sides, verts, surfaces
    offset = 8 + 17 * 8
    header, body = b"IBSP" + struct.pack("<i", 46), b""
    for lump in lumps:
        header += struct.pack("<ii", offset + len(body), len(lump))
        body += lump
        body += bytes(-len(body) % 4)
    return header + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for patch in (False, True):
        for model in (False, True):
            with open(os.path.join(out, "seed_%d%d.bsp" % (patch, model)), "wb") as f:
                f.write(build(patch, model))


if __name__ == "__main__":
    main()
