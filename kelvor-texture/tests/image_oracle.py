"""Reads an image file back for the writer tests.

usage: image_oracle.py pillow PATH   -> decoded by Pillow
       image_oracle.py png PATH      -> PNG chunks and unfiltered sample bytes
       image_oracle.py tiff PATH     -> TIFF tags and the raw strip bytes

Prints one "key value" line per fact; pixel data as hex.
"""
import struct
import sys
import zlib


def pillow(path):
    from PIL import Image
    with Image.open(path) as img:
        img.load()
        print("format", img.format)
        print("mode", img.mode)
        print("size", img.size[0], img.size[1])
        for key, value in getattr(img, "text", {}).items():
            print("text", key + "=" + value)
        if "srgb" in img.info:
            print("srgb", img.info["srgb"])
        print("pixels", img.tobytes().hex())


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, chunks = 8, b"", []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        chunks.append(kind.decode())
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        elif kind == b"tEXt":
            print("tEXt", body.replace(b"\0", b"=").decode())
        elif kind == b"sRGB":
            print("sRGB", body[0])
        pos += 12 + length
    print("chunks", " ".join(chunks))
    print("ihdr", width, height, depth, colour)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bpp = max(1, channels * depth // 8)
    row = (width * channels * depth + 7) // 8
    raw = zlib.decompress(idat)
    out, prev = bytearray(), bytearray(row)
    for y in range(height):
        kind = raw[y * (row + 1)]
        line = bytearray(raw[y * (row + 1) + 1:(y + 1) * (row + 1)])
        for i in range(row):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) & 0xFF
        out += line
        prev = line
    print("samples", out.hex())


def tiff(path):
    data = open(path, "rb").read()
    assert data[:4] == b"II*\0"
    (ifd,) = struct.unpack("<I", data[4:8])
    (count,) = struct.unpack("<H", data[ifd:ifd + 2])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 11: 4, 12: 8}
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack("<HHI4s", data[ifd + 2 + i * 12:ifd + 14 + i * 12])
        size = sizes[kind] * n
        raw = value[:size] if size <= 4 else data[struct.unpack("<I", value)[0]:][:size]
        if kind == 3:
            values = list(struct.unpack("<%dH" % n, raw))
        elif kind == 4:
            values = list(struct.unpack("<%dI" % n, raw))
        else:
            values = raw
        tags[tag] = (kind, n, values)
    print("tags", " ".join(str(t) for t in sorted(tags)))
    for tag in (305, 315):
        if tag in tags:
            print("ascii", tag, tags[tag][2].rstrip(b"\0").decode())
    if 34675 in tags:
        kind, n, raw = tags[34675]
        print("icc", kind, n, raw.hex())
    for tag in (256, 257, 258, 262, 277, 339):
        if tag in tags:
            print("tag", tag, " ".join(str(v) for v in tags[tag][2]))
    offsets, counts = tags[273][2], tags[279][2]
    print("strips", "".join(data[o:o + c].hex() for o, c in zip(offsets, counts)))


{"pillow": pillow, "png": png, "tiff": tiff}[sys.argv[1]](sys.argv[2])
