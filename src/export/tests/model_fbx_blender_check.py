"""Imports exported model FBX files into Blender and checks each against the
expectations the test wrote (JSON: a list of {"file", "meshes", "polygons",
"bones", "skinned"}). Run as:
  blender -b --factory-startup --python-exit-code 1 --python model_fbx_blender_check.py -- expected.json
Checks per file: mesh objects and their polygon total, armature bones, and
for skinned models that every vertex's group weights sum to 1 and that the
armature leaves the mesh where it is at rest. Raises on any difference."""
import json
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
with open(args[0]) as f:
    expected_files = json.load(f)

problems = []
for expected in expected_files:
    path = expected["file"]
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.import_scene.fbx(filepath=path)
    meshes = [ob for ob in bpy.data.objects if ob.type == "MESH"]
    armatures = [ob for ob in bpy.data.objects if ob.type == "ARMATURE"]
    if len(meshes) != expected["meshes"]:
        problems.append(f"{path}: {len(meshes)} meshes, expected {expected['meshes']}")
    polygons = sum(len(ob.data.polygons) for ob in meshes)
    if polygons != expected["polygons"]:
        problems.append(f"{path}: {polygons} polygons, expected {expected['polygons']}")
    bones = sum(len(ob.data.bones) for ob in armatures)
    if bones != expected["bones"]:
        problems.append(f"{path}: {bones} bones, expected {expected['bones']}")
    if not expected["skinned"]:
        continue
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for ob in meshes:
        me = ob.data
        for v in me.vertices:
            total = sum(g.weight for g in v.groups)
            if abs(total - 1.0) > 1e-4:
                problems.append(f"{path}: {ob.name} vertex {v.index} weights sum to {total}")
                break
        if not any(m.type == "ARMATURE" for m in ob.modifiers):
            problems.append(f"{path}: {ob.name} has no armature modifier")
        evaluated = ob.evaluated_get(depsgraph).to_mesh()
        moved = max((evaluated.vertices[i].co - me.vertices[i].co).length for i in range(len(me.vertices)))
        if moved > 1e-4:
            problems.append(f"{path}: {ob.name} moves by {moved} at rest")

if problems:
    raise SystemExit("\n".join(problems))
print("blender check passed")
