#!/usr/bin/python3
"""Reads an FBX file with assimp and compares it with the expectations written
by the test (JSON): `assimp info -v` for the node tree, materials, texture
references and bone count, `assimp dump` for the bones' offset matrices and
weights. Usage: fbx_assimp_check.py file.fbx expected.json work_folder.
Exit status 1 with the differences on standard error."""
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

fbx_path, expected_path, work = sys.argv[1:4]
with open(expected_path) as f:
    expected = json.load(f)
problems = []


def section(lines, title):
    """The lines after `title` up to the next blank line."""
    out = []
    try:
        start = lines.index(title) + 1
    except ValueError:
        return out
    for line in lines[start:]:
        if not line.strip():
            break
        out.append(line)
    return out


info = subprocess.run(["assimp", "info", fbx_path, "-v"], capture_output=True, text=True)
if info.returncode != 0:
    sys.exit(f"assimp info failed: {info.stdout}{info.stderr}")
lines = info.stdout.splitlines()

# Node tree: depth from the position of the branch mark, two columns a level.
parents = {}
stack = []
for line in section(lines, "Node hierarchy:"):
    if "╴" not in line:
        if line.strip() == "RootNode":
            stack = ["RootNode"]
        continue
    depth = line.index("╴") // 2 + 1
    name = line[line.index("╴") + 1:].split(" (mesh")[0].strip()
    del stack[depth:]
    parents[name] = stack[-1]
    stack.append(name)
for node, parent in expected["assimp_parents"].items():
    if parents.get(node) != parent:
        problems.append(f"node {node} has parent {parents.get(node)}, expected {parent}")

materials = [l.strip().split("'")[1] for l in section(lines, "Named Materials:") if l.strip().startswith("'")]
for material in expected["materials"]:
    if material not in materials:
        problems.append(f"material {material} missing from {materials}")
refs = sorted(l.strip().strip("'") for l in section(lines, "Texture Refs:"))
if refs != sorted(expected["texture_refs"]):
    problems.append(f"texture refs {refs}, expected {expected['texture_refs']}")
bone_lines = [l for l in lines if l.startswith("Bones:")]
bone_count = int(bone_lines[0].split()[1]) if bone_lines else -1
if bone_count != len(expected["offsets"]):
    problems.append(f"{bone_count} bones, expected {len(expected['offsets'])}")

# Offsets and weights from the unprocessed dump. Its vertices are the
# polygon corners; each is matched to the written vertex at its position.
dump_path = os.path.join(work, "dump.xml")
dump = subprocess.run(["assimp", "dump", fbx_path, dump_path], capture_output=True, text=True)
if dump.returncode != 0:
    sys.exit(f"assimp dump failed: {dump.stdout}{dump.stderr}")
scene = ET.parse(dump_path).getroot().find("Scene")
meshes = scene.findall("MeshList/Mesh")
for mesh_expected, mesh in zip(expected["meshes"], meshes):
    weights = mesh_expected.get("weights")
    if weights is None:
        continue
    numbers = [float(x) for x in mesh.find("Positions").text.split()]
    corners = [tuple(numbers[i:i + 3]) for i in range(0, len(numbers), 3)]
    vertices = [tuple(v) for v in mesh_expected["vertices"]]

    def vertex_of(corner):
        best = min(range(len(vertices)), key=lambda i: sum((a - b) ** 2 for a, b in zip(vertices[i], corner)))
        return best

    corner_vertex = [vertex_of(c) for c in corners]
    got = [dict() for _ in corners]
    for bone in mesh.findall("BoneList/Bone"):
        name = bone.get("name")
        rows = [float(x) for x in bone.find("Matrix4").text.split()]
        want = expected["offsets"].get(name)
        # The dump prints rows; the expectation is column-major.
        if want is None or any(abs(rows[4 * r + c] - want[4 * c + r]) > 1e-5 for r in range(4) for c in range(4)):
            problems.append(f"offset matrix of {name}: {rows}, expected (column-major) {want}")
        for weight in bone.findall("WeightList/Weight"):
            got[int(weight.get("index"))][name] = float(weight.text)
    for corner, vertex in enumerate(corner_vertex):
        want = {b: w for b, w in weights[vertex].items() if w > 0}
        have = {b: w for b, w in got[corner].items() if w > 0}
        if set(want) != set(have) or any(abs(have[b] - want[b]) > 1e-5 for b in want):
            problems.append(f"corner {corner} (vertex {vertex}): weights {have}, expected {want}")
            break

if problems:
    sys.exit("\n".join(problems))
print("ASSIMP CHECK OK")
