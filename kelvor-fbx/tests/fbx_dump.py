#!/usr/bin/python3
"""Strict reader of binary FBX 7400 files, used as a test oracle.

Checks the header, every record's end offset and property length, the null
records that close nested lists, raw (uncompressed) arrays and the footer,
then prints the tree as JSON: a list of [name, [properties], [children]].
Text and raw payloads are decoded as latin-1; arrays become lists.
With --text the tree is printed one record a line instead, indented by two
spaces a level: the name, then each property as code:value (text as a JSON
string, arrays as a list).
Exit status 1 with a message on standard error when the file is malformed.
"""
import json
import struct
import sys

SCALARS = {"B": ("<B", 1), "C": ("<B", 1), "Y": ("<h", 2), "I": ("<i", 4),
           "F": ("<f", 4), "D": ("<d", 8), "L": ("<q", 8)}
ARRAYS = {"b": ("B", 1), "c": ("B", 1), "y": ("h", 2), "i": ("i", 4),
          "f": ("f", 4), "l": ("q", 8), "d": ("d", 8)}
FOOTER_START = bytes.fromhex("FABCAB09D0C8D466B176FB831CF7267E")
FOOTER_END = bytes.fromhex("F85A8C6ADEF5D97EECE90CE3758F290B")


class Malformed(Exception):
    pass


def need(cond, what, at):
    if not cond:
        raise Malformed(f"{what} at offset {at}")


def read_property(data, pos):
    code = chr(data[pos])
    pos += 1
    if code in SCALARS:
        fmt, size = SCALARS[code]
        (value,) = struct.unpack_from(fmt, data, pos)
        return [code, value], pos + size
    if code in ARRAYS:
        fmt, width = ARRAYS[code]
        count, encoding, length = struct.unpack_from("<III", data, pos)
        need(encoding == 0, "compressed array", pos)
        need(length == count * width, "array byte length", pos)
        pos += 12
        values = list(struct.unpack_from("<%d%s" % (count, fmt), data, pos))
        return [code, values], pos + length
    if code in "SR":
        (length,) = struct.unpack_from("<I", data, pos)
        pos += 4
        return [code, data[pos:pos + length].decode("latin-1")], pos + length
    raise Malformed(f"unknown type code {code!r} at offset {pos - 1}")


def read_record(data, pos):
    """Returns (record or None for a null record, position after it)."""
    need(pos + 13 <= len(data), "truncated record", pos)
    end, count, plen, nlen = struct.unpack_from("<IIIB", data, pos)
    if end == 0:
        need(data[pos:pos + 13] == bytes(13), "null record not zero", pos)
        return None, pos + 13
    name = data[pos + 13:pos + 13 + nlen].decode("ascii")
    p = pos + 13 + nlen
    start = p
    props = []
    for _ in range(count):
        prop, p = read_property(data, p)
        props.append(prop)
    need(p - start == plen, f"property length of {name}", pos)
    children = []
    if p < end:
        while True:
            child, p = read_record(data, p)
            if child is None:
                break
            children.append(child)
    need(p == end, f"end offset of {name} ({end} != {p})", pos)
    return [name, props, children], p


def read_file(data):
    need(data[:23] == b"Kaydara FBX Binary  \x00\x1a\x00", "header", 0)
    (version,) = struct.unpack_from("<I", data, 23)
    need(version == 7400, "version", 23)
    pos = 27
    nodes = []
    while True:
        node, pos = read_record(data, pos)
        if node is None:
            break
        nodes.append(node)
    footer = data[pos:]
    need(len(footer) == 166, "footer length", pos)
    need(footer[:16] == FOOTER_START and footer[16:26] == bytes(10), "footer start", pos)
    need(struct.unpack_from("<I", footer, 26)[0] == 7400, "footer version", pos + 26)
    need(footer[30:150] == bytes(120) and footer[150:] == FOOTER_END, "footer end", pos + 30)
    return nodes


def format_value(code, value):
    if code in "SR":
        return json.dumps(value)
    if code in ARRAYS:
        return "[" + ",".join(repr(v) for v in value) + "]"
    return repr(value)


def print_text(nodes, depth=0):
    for name, props, children in nodes:
        parts = [name] + ["%s:%s" % (code, format_value(code, value)) for code, value in props]
        print("  " * depth + " ".join(parts))
        print_text(children, depth + 1)


def main():
    text = "--text" in sys.argv[1:]
    path = [a for a in sys.argv[1:] if a != "--text"][0]
    with open(path, "rb") as f:
        data = f.read()
    try:
        nodes = read_file(data)
    except (Malformed, struct.error, UnicodeDecodeError) as e:
        print(f"malformed: {e}", file=sys.stderr)
        return 1
    if text:
        print_text(nodes)
    else:
        json.dump(nodes, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
