"""The Pillow peer of the texture writers' benchmark: saves a raw RGBA8
picture as PNG at Pillow's default settings.

usage: texture_pillow_png.py RAW_FILE WIDTH HEIGHT OUT_FILE REPEATS

Prints the seconds of each of REPEATS saves, one a line (the picture is
built from the raw bytes once, outside the timing).
"""
import sys
import time

from PIL import Image


def main():
    raw, width, height, out, repeats = sys.argv[1:6]
    with open(raw, "rb") as f:
        picture = Image.frombytes("RGBA", (int(width), int(height)), f.read())
    for _ in range(int(repeats)):
        start = time.perf_counter()
        picture.save(out, "PNG")
        print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
