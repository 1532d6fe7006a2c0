#!/usr/bin/env python3
"""Reads a cast file, checks its framing and prints the node tree as JSON.

Checks: the 16-byte header ("cast", version 1, one root, flags 0); every node
size equals the bytes of its header, property records and child records; the
hashes run seed, seed + 1, ... in file order; every property has a known type,
a lower-case name and data matching its element count; every string ends with
a 0 byte; nothing follows the root. With --brief N the JSON lists at most N
values per property and N children per node (everything is still checked).

Exit status 0 with the JSON tree on stdout, 1 with a message on stderr.
"""

import json
import struct
import sys

SEED = int.from_bytes(b"GLMKWINS", "little")

# type id -> (code, struct format of one element, element size)
TYPES = {
    0x0062: ("b", "<B", 1),
    0x0068: ("h", "<H", 2),
    0x0069: ("i", "<I", 4),
    0x006C: ("l", "<Q", 8),
    0x0066: ("f", "<f", 4),
    0x0064: ("d", "<d", 8),
    0x0073: ("s", None, None),
    0x7632: ("2v", "<2f", 8),
    0x7633: ("3v", "<3f", 12),
    0x7634: ("4v", "<4f", 16),
}


class CastError(Exception):
    pass


class Reader:
    def __init__(self, data, max_values=None):
        self.data = data
        self.max_values = max_values
        self.pos = 0
        self.next_hash = SEED

    def take(self, n, what):
        if n < 0 or self.pos + n > len(self.data):
            raise CastError(f"{what}: needs {n} bytes at {self.pos}, file has {len(self.data)}")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt, what):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt), what))

    def prop(self):
        type_id, name_len, count = self.unpack("<HHI", "property header")
        if type_id not in TYPES:
            raise CastError(f"unknown property type 0x{type_id:04x} at {self.pos - 8}")
        code, fmt, size = TYPES[type_id]
        raw_name = self.take(name_len, "property name")
        try:
            name = raw_name.decode("utf-8")
        except UnicodeDecodeError as e:
            raise CastError(f"property name is not UTF-8: {raw_name!r}") from e
        if name != name.lower():
            raise CastError(f"property name {name!r} is not lower case")
        values = []
        if code == "s":
            for _ in range(count):
                end = self.data.find(b"\0", self.pos)
                if end < 0:
                    raise CastError(f"string of property {name!r} has no terminating 0 byte")
                values.append(self.take(end - self.pos, "string").decode("utf-8"))
                self.take(1, "string terminator")
        else:
            body = self.take(count * size, f"data of property {name!r}")
            for k in range(count):
                v = struct.unpack_from(fmt, body, k * size)
                values.append(list(v) if len(v) > 1 else v[0])
        if self.max_values is not None:
            values = values[:self.max_values]
        return {"name": name, "type": code, "count": count, "values": values}

    def node(self):
        start = self.pos
        ident, size, node_hash, prop_count, child_count = self.unpack("<4sIQII", "node header")
        try:
            ident = ident.decode("ascii")
        except UnicodeDecodeError as e:
            raise CastError(f"node identifier {ident!r} is not ASCII") from e
        if node_hash != self.next_hash:
            raise CastError(f"node {ident} at {start} has hash seed+{node_hash - SEED}, "
                            f"expected seed+{self.next_hash - SEED}")
        self.next_hash += 1
        props = [self.prop() for _ in range(prop_count)]
        children = [self.node() for _ in range(child_count)]
        listed = children if self.max_values is None else children[:self.max_values]
        if self.pos - start != size:
            raise CastError(f"node {ident} at {start} says {size} bytes, holds {self.pos - start}")
        return {"id": ident, "hash": node_hash, "size": size, "properties": props, "child_count": child_count,
                "children": listed}


def read_cast(data, max_values=None):
    r = Reader(data, max_values)
    magic, version, roots, flags = r.unpack("<4sIII", "file header")
    if magic != b"cast":
        raise CastError(f"bad magic {magic!r}")
    if version != 1 or roots != 1 or flags != 0:
        raise CastError(f"bad header: version {version}, roots {roots}, flags {flags}")
    root = r.node()
    if root["id"] != "root":
        raise CastError(f"first node is {root['id']!r}, not 'root'")
    if r.pos != len(data):
        raise CastError(f"{len(data) - r.pos} bytes follow the root node")
    return {"seed": SEED, "root": root}


def main():
    args = sys.argv[1:]
    max_values = None
    if len(args) == 3 and args[1] == "--brief":
        max_values = int(args[2])
        args = args[:1]
    if len(args) != 1:
        print("usage: cast_reader.py FILE.cast [--brief N]", file=sys.stderr)
        return 2
    with open(args[0], "rb") as f:
        data = f.read()
    try:
        tree = read_cast(data, max_values)
    except CastError as e:
        print(f"cast_reader: {e}", file=sys.stderr)
        return 1
    sys.stdout.write(json.dumps(tree, allow_nan=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
