"""Decodes raw BC1-BC7 blocks with Pillow's bcn decoder into RGBA bytes.

usage: bcn_decode.py N PIXEL_FORMAT WIDTH HEIGHT BLOCKS_FILE OUT_FILE

N is the BC number (1-7); PIXEL_FORMAT is Pillow's name ("BC6HS" for signed
BC6H, "-" for the default). WIDTH and HEIGHT are multiples of 4. The output is
WIDTH x HEIGHT pixels of R, G, B, A bytes, the channels a texture sampler
returns: missing colour channels are 0 and a missing alpha is 255.
"""
import sys

from PIL import Image

MODES = {1: "RGBA", 2: "RGBA", 3: "RGBA", 4: "L", 5: "RGB", 6: "RGB", 7: "RGBA"}


def main():
    n, pixel_format, width, height, source, target = sys.argv[1:7]
    n, width, height = int(n), int(width), int(height)
    with open(source, "rb") as f:
        blocks = f.read()
    args = (n,) if pixel_format == "-" else (n, pixel_format)
    image = Image.frombytes(MODES[n], (width, height), blocks, "bcn", args)
    if image.mode == "L":
        zero = Image.new("L", image.size, 0)
        opaque = Image.new("L", image.size, 255)
        image = Image.merge("RGBA", (image, zero, zero, opaque))
    else:
        image = image.convert("RGBA")
    with open(target, "wb") as f:
        f.write(image.tobytes())


if __name__ == "__main__":
    main()
