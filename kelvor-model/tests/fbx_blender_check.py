"""Imports an FBX file into Blender and compares it with the expectations
written by the test (JSON). Run as:
  blender -b --factory-startup --python-exit-code 1 --python fbx_blender_check.py -- file.fbx expected.json
Raises (exit status 1) on the first list of differences."""
import json
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
fbx_path, expected_path = args[0], args[1]
with open(expected_path) as f:
    expected = json.load(f)

# Start from an empty scene so only the imported objects are looked at.
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.fbx(filepath=fbx_path)

problems = []


def close(a, b, tolerance=1e-5):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b)) and len(a) == len(b)


objects = {ob.name: ob for ob in bpy.data.objects}

for mesh_expected in expected["meshes"]:
    name = mesh_expected["name"]
    ob = objects.get(name)
    if ob is None or ob.type != "MESH":
        problems.append(f"no mesh object {name}: {sorted(objects)}")
        continue
    me = ob.data
    if len(me.polygons) != mesh_expected["polygons"]:
        problems.append(f"{name}: {len(me.polygons)} polygons")
    vertices = mesh_expected["vertices"]
    if len(me.vertices) != len(vertices):
        problems.append(f"{name}: {len(me.vertices)} vertices, expected {len(vertices)}")
        continue
    for i, co in enumerate(vertices):
        if not close(tuple(me.vertices[i].co), co):
            problems.append(f"{name}: vertex {i} at {tuple(me.vertices[i].co)}, expected {co}")
            break
    uv_names = [uv.name for uv in me.uv_layers]
    if uv_names != mesh_expected["uv_layers"]:
        problems.append(f"{name}: uv layers {uv_names}")
    materials = [m.name if m else None for m in me.materials]
    if materials != mesh_expected["materials"]:
        problems.append(f"{name}: materials {materials}")

    weights = mesh_expected.get("weights")
    if weights is not None:
        groups = {g.index: g.name for g in ob.vertex_groups}
        for i, vertex_weights in enumerate(weights):
            got = {groups[g.group]: g.weight for g in me.vertices[i].groups if g.weight > 0}
            want = {bone: w for bone, w in vertex_weights.items() if w > 0}
            if set(got) != set(want) or any(abs(got[b] - want[b]) > 1e-6 for b in want):
                problems.append(f"{name}: vertex {i} weights {got}, expected {want}")
                break
        if not any(m.type == "ARMATURE" for m in ob.modifiers):
            problems.append(f"{name}: no armature modifier")
        # At rest the armature must not move the mesh.
        depsgraph = bpy.context.evaluated_depsgraph_get()
        evaluated = ob.evaluated_get(depsgraph).to_mesh()
        moved = max((evaluated.vertices[i].co - me.vertices[i].co).length for i in range(len(me.vertices)))
        if moved > 1e-4:
            problems.append(f"{name}: the armature moves the mesh at rest by {moved}")

# Blender resolves image paths against the file's folder; compare what is
# left of them relative to it.
import os
folder = os.path.dirname(os.path.abspath(fbx_path)) + "/"
images = {}
for material in bpy.data.materials:
    if material.node_tree:
        for node in material.node_tree.nodes:
            if node.type == "TEX_IMAGE" and node.image:
                path = node.image.filepath.replace("\\", "/")
                if path.startswith(folder):
                    path = path[len(folder):]
                images.setdefault(material.name, []).append(path)
for material, paths in expected["materials"].items():
    if sorted(images.get(material, [])) != sorted(paths):
        problems.append(f"material {material}: images {images.get(material)}, expected {paths}")

bones = {}
for ob in bpy.data.objects:
    if ob.type == "ARMATURE":
        for bone in ob.data.bones:
            bones[bone.name] = bone.parent.name if bone.parent else None
if bones != expected["bones"]:
    problems.append(f"bones {bones}, expected {expected['bones']}")

if problems:
    raise SystemExit("\n".join(problems))
print("BLENDER CHECK OK")
