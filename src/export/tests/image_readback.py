"""Reads exported images back for the image export tests.

usage: image_readback.py LIST_FILE

LIST_FILE holds one request a line, fields separated by tabs:
  file PATH                          -> the file decoded by Pillow; a TIFF of
                                        32-bit float samples, which Pillow
                                        does not decode, read from its strips
                                        and turned into 8-bit RGBA
  file_or_dds PATH                   -> a DDS file decoded by Pillow, or the
                                        pixel bytes after its header when
                                        Pillow has no decoder for its format
  bcn N WIDTH HEIGHT BLOCKS_PATH     -> raw BCn blocks decoded by Pillow's own
                                        decoder, as RGBA

Prints one JSON object a line, in request order: {"mode", "size", "pixels"
(hex)} or {"error"}.
"""
import json
import struct
import sys

from PIL import Image

BCN_MODES = {1: "RGBA", 2: "RGBA", 3: "RGBA", 4: "L", 5: "RGB", 6: "RGB", 7: "RGBA"}


def read_file(path):
    with Image.open(path) as img:
        img.load()
        return {"format": img.format, "mode": img.mode, "size": list(img.size), "pixels": img.tobytes().hex()}


def read_dds(path):
    data = open(path, "rb").read()
    if data[:4] != b"DDS " or struct.unpack("<I", data[4:8])[0] != 124:
        raise ValueError("not a DDS file")
    height, width = struct.unpack("<II", data[12:20])
    start = 148 if data[84:88] == b"DX10" else 128
    info = {"mode": "raw", "size": [width, height], "pixels": data[start:].hex()}
    if start == 148:
        info["dxgi"] = struct.unpack("<I", data[128:132])[0]
    return info


def read_float_tiff(path):
    data = open(path, "rb").read()
    if data[:4] != b"II*\0":
        raise ValueError("not a little-endian TIFF")
    (ifd,) = struct.unpack("<I", data[4:8])
    (count,) = struct.unpack("<H", data[ifd:ifd + 2])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 11: 4, 12: 8}
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack("<HHI4s", data[ifd + 2 + i * 12:ifd + 14 + i * 12])
        size = sizes[kind] * n
        raw = value[:size] if size <= 4 else data[struct.unpack("<I", value)[0]:][:size]
        code = {3: "H", 4: "I"}.get(kind)
        tags[tag] = list(struct.unpack("<%d%s" % (n, code), raw)) if code else raw
    if tags.get(339, [1])[0] != 3 or tags[258][0] != 32 or tags.get(259, [1])[0] != 1:
        raise ValueError("not an uncompressed float TIFF")
    width, height, channels = tags[256][0], tags[257][0], tags[277][0]
    strips = b"".join(data[o:o + c] for o, c in zip(tags[273], tags[279]))
    values = struct.unpack("<%df" % (width * height * channels), strips[:width * height * channels * 4])
    pixels = bytes(0 if not v > 0 else 255 if v >= 1 else int(round(v * 255)) for v in values)
    mode = {1: "L", 4: "RGBA"}[channels]
    return {"format": "TIFF", "mode": mode, "size": [width, height], "pixels": pixels.hex()}


def decode_bcn(n, width, height, path):
    blocks = open(path, "rb").read()
    img = Image.frombytes(BCN_MODES[n], (width, height), blocks, "bcn", (n,))
    return {"mode": img.mode, "size": [width, height], "pixels": img.tobytes().hex()}


def main():
    for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
        fields = line.split("\t")
        try:
            if fields[0] == "file":
                try:
                    out = read_file(fields[1])
                except Exception:
                    if not fields[1].endswith(".tiff"):
                        raise
                    out = read_float_tiff(fields[1])
            elif fields[0] == "file_or_dds":
                try:
                    out = read_file(fields[1])
                except Exception:
                    out = read_dds(fields[1])
            else:
                out = decode_bcn(int(fields[1]), int(fields[2]), int(fields[3]), fields[4])
        except Exception as e:  # reported to the test, which decides
            out = {"error": "%s: %s" % (type(e).__name__, e)}
        print(json.dumps(out))


if __name__ == "__main__":
    main()
