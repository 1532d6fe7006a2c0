"""Times Pillow's CPU decode of raw BC blocks (the reference for the GPU
converter benchmark).

usage: gpu_pillow_decode.py N WIDTH HEIGHT BLOCKS_FILE REPEATS

Prints the time of each of REPEATS decodes in seconds, one a line.
"""
import sys
import time

from PIL import Image

MODES = {1: "RGBA", 2: "RGBA", 3: "RGBA", 4: "L", 5: "RGB", 6: "RGB", 7: "RGBA"}


def main():
    n, width, height, path, repeats = sys.argv[1:6]
    n, width, height, repeats = int(n), int(width), int(height), int(repeats)
    with open(path, "rb") as f:
        blocks = f.read()
    for _ in range(repeats):
        start = time.perf_counter()
        image = Image.frombytes(MODES[n], (width, height), blocks, "bcn", (n,))
        print(time.perf_counter() - start)
        del image


if __name__ == "__main__":
    main()
