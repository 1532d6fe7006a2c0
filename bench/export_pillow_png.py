"""The Pillow peer of the export benchmark: decodes DDS files and saves them
as PNG at Pillow's default level, in a pool of processes.

usage: export_pillow_png.py LIST_FILE OUT_FOLDER PROCESSES

Prints the seconds the conversions took (the pool's start excluded).
"""
import os
import sys
import time
from multiprocessing import Pool

from PIL import Image


def convert(job):
    source, target = job
    with Image.open(source) as img:
        img.save(target)


def main():
    list_file, out, processes = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    sources = open(list_file, encoding="utf-8").read().split()
    jobs = [(s, os.path.join(out, os.path.basename(s)[:-4] + ".png")) for s in sources]
    with Pool(processes) as pool:
        pool.map(convert, jobs[:processes])  # start the workers
        start = time.perf_counter()
        pool.map(convert, jobs, chunksize=1)
        print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
