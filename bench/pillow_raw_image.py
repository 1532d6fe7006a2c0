"""Times Pillow making an image from pixel bytes read from a file (the peer
of the preview of large image entries): the read of the file and the image
made of its bytes, raw RGBA or BC blocks decoded to RGBA.

usage: pillow_raw_image.py KIND WIDTH HEIGHT PATH REPEATS
  KIND: "rgba" for raw 8-bit RGBA bytes, or "bc1" to "bc7" for BC blocks.

Prints the time of each of REPEATS runs in seconds, one a line.
"""
import sys
import time

from PIL import Image

BC_MODES = {1: "RGBA", 2: "RGBA", 3: "RGBA", 4: "L", 5: "RGB", 6: "RGB", 7: "RGBA"}


def main():
    kind, width, height, path, repeats = sys.argv[1:6]
    width, height, repeats = int(width), int(height), int(repeats)
    for _ in range(repeats):
        start = time.perf_counter()
        with open(path, "rb") as f:
            data = f.read()
        if kind == "rgba":
            image = Image.frombytes("RGBA", (width, height), data)
        else:
            n = int(kind[2:])
            image = Image.frombytes(BC_MODES[n], (width, height), data, "bcn", (n,))
        print(time.perf_counter() - start)
        del image, data


if __name__ == "__main__":
    main()
