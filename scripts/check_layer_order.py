#!/usr/bin/env python3
"""Checks that the game layer in src/ runs one way.

The folders of src/ are ordered by the README's map of folders (the table
after "The game layer is in `src/`"): every source file under a folder, its
tests included, may include only files of its own folder and of the folders
listed before it. Each #include that reaches a folder listed after its own is
printed as file:line; the exit status is 1 when there is one.

Usage: check_layer_order.py <source root>
"""

import pathlib
import re
import sys

MAP_START = "The game layer is in `src/`"
MAP_ROW = re.compile(r"^\|\s*`src/([^/`]+)/")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".hh", ".inl"}


def folder_order(readme: pathlib.Path) -> list[str]:
    """The folders of the README's map, in the order of its rows."""
    lines = readme.read_text(encoding="utf-8").splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if MAP_START in line)
    except StopIteration:
        return []
    order: list[str] = []
    in_table = False
    for line in lines[start + 1:]:
        if line.startswith("|"):
            in_table = True
            match = MAP_ROW.match(line)
            if match and match.group(1) not in order:
                order.append(match.group(1))
        elif in_table:
            break
    return order


def folder_of(path: pathlib.Path, src: pathlib.Path) -> str | None:
    """The first component of `path` under `src`, if it lies there."""
    try:
        parts = path.resolve().relative_to(src).parts
    except ValueError:
        return None
    return parts[0] if len(parts) > 1 else None


def included_folder(name: str, including: pathlib.Path, src: pathlib.Path) -> str | None:
    """The folder of src/ an include names: a file beside the including one
    first, as the compiler looks, else a path from src/ ("vtex/x.hpp")."""
    beside = including.parent / name
    if beside.is_file():
        return folder_of(beside, src)
    return folder_of(src / name, src)


def violations(root: pathlib.Path, src: pathlib.Path, order: list[str]) -> list[str]:
    rank = {name: i for i, name in enumerate(order)}
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        own = folder_of(path, src)
        if own not in rank:
            continue
        with path.open(encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = included_folder(match.group(1), path, src)
                if target in rank and rank[target] > rank[own]:
                    found.append(f"{path.relative_to(root)}:{number}: {own}/ includes \"{match.group(1)}\" of {target}/, "
                                 f"listed after it")
    return found


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    src = root / "src"
    order = folder_order(root / "README.md")
    if len(order) < 2:
        print(f"{root / 'README.md'}: no map of folders after \"{MAP_START}\"", file=sys.stderr)
        return 2
    missing = [name for name in order if not (src / name).is_dir()]
    if missing:
        print(f"{root / 'README.md'}: the map lists folders that src/ lacks: {', '.join(missing)}", file=sys.stderr)
        return 2
    found = violations(root, src, order)
    for line in found:
        print(line)
    print(f"folder order: {' < '.join(order)}; {len(found)} include(s) against it")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
