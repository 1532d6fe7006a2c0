"""Independent readers of the text model formats, for the writer tests.

usage: text_writers_check.py MODE FOLDER EXPECTED_JSON

FOLDER holds model.obj/.mtl, model.smd, model.mesh.ascii,
model.xmodel_export, model.ma and model_BIND.mel written from one model;
EXPECTED_JSON describes that model (bones, materials, per mesh its vertices
and faces as stored). Each mode reads one format on its own terms, checks its
structure and compares its geometry with the model or with the OBJ file.
Exits 1 with a list of problems on any mismatch.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

TOL = 2e-5
problems = []


def fail(msg):
    problems.append(msg)


WHITE_SPACE = set(
    "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
    "\u2028\u2029\u202f\u205f\u3000"
)


def trim(s):
    i, j = 0, len(s)
    while i < j and s[i] in WHITE_SPACE:
        i += 1
    while j > i and s[j - 1] in WHITE_SPACE:
        j -= 1
    return s[i:j]


def line(s):
    return "".join("_" if c in "\n\r#" else c for c in trim(s))


def alnum(s):
    return "".join(c if (c == "-" or c.isascii() and c.isalnum()) else "_" for c in trim(s))


def close(a, b):
    if a is None or b is None:
        return a is None and b is None
    return len(a) == len(b) and all(abs(x - y) <= TOL for x, y in zip(a, b))


def corners_match(a, b):
    return all(close(x, y) for x, y in zip(a, b))


def match_triangles(actual, expected, what):
    """Each triangle is a tuple of three corners; a corner a tuple of
    attribute vectors. Triangles match when the corners agree in the same
    cyclic order (so the winding is checked, not the first corner)."""
    if len(actual) != len(expected):
        fail(f"{what}: {len(actual)} triangles, expected {len(expected)}")
        return
    buckets = {}
    for t in expected:
        key = tuple(sorted(round(c[0][0], 2) for c in t))
        buckets.setdefault(key, []).append(t)
    for t in actual:
        key = tuple(sorted(round(c[0][0], 2) for c in t))
        pool = buckets.get(key, [])
        found = None
        for i, e in enumerate(pool):
            for r in range(3):
                rotated = (t[r], t[(r + 1) % 3], t[(r + 2) % 3])
                if all(corners_match(x, y) for x, y in zip(rotated, e)):
                    found = i
                    break
            if found is not None:
                break
        if found is None:
            fail(f"{what}: triangle {t} has no match")
            return
        pool.pop(found)


def bone_name(bones, i):
    n = bones[i]["name"]
    return n if n is not None else f"kelvor_bone_{i}"


def summed_weights(vertex):
    out = {}
    for bone, w in vertex["w"]:
        out[bone] = out.get(bone, 0.0) + w
    return out


def material_of(model, mesh):
    m = mesh["material"]
    return m if m is not None and m < len(model["materials"]) else None


def main_texture(material):
    for usage in (0, 1):
        for name, u in material["textures"]:
            if u == usage:
                return name
    return None


# ---------------------------------------------------------------- OBJ reading


def read_obj(path):
    """Triangles of an OBJ file: per group, list of corners (position,
    normal, uv or None), with the group's material."""
    v, vt, vn = [], [], []
    groups = []
    current = None
    for line in open(path, encoding="utf-8"):
        parts = line.split()
        if not parts or parts[0] == "#":
            continue
        if parts[0] == "v":
            v.append(tuple(map(float, parts[1:4])))
        elif parts[0] == "vt":
            vt.append(tuple(map(float, parts[1:3])))
        elif parts[0] == "vn":
            vn.append(tuple(map(float, parts[1:4])))
        elif parts[0] == "g":
            current = {"name": line[2:].rstrip("\n"), "material": None, "tris": []}
            groups.append(current)
        elif parts[0] == "usemtl":
            current["material"] = parts[1]
        elif parts[0] == "f":
            corners = []
            for ref in parts[1:]:
                a, b, c = ref.split("/")
                corners.append((v[int(a) - 1], vn[int(c) - 1], vt[int(b) - 1] if b else None))
            current["tris"].append(tuple(corners))
    return groups


def obj_triangles(folder):
    out = []
    for g in read_obj(os.path.join(folder, "model.obj")):
        out.extend(g["tris"])
    return out


def positions_only(tris):
    return [tuple((c[0],) for c in t) for t in tris]


def reversed_tri(t):
    return (t[2], t[1], t[0])


# ------------------------------------------------------------- assimp modes


ASSIMP_SECONDS = 60  # assimp reads these files in well under a second


def assimp_json(path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.json")
        try:
            r = subprocess.run(["assimp", "export", path, out, "-fassjson"], capture_output=True, text=True,
                               timeout=ASSIMP_SECONDS)
        except subprocess.TimeoutExpired:
            fail(f"assimp did not finish reading {path} within {ASSIMP_SECONDS} s")
            return None
        if r.returncode != 0:
            fail(f"assimp failed on {path}: {r.stdout}{r.stderr}")
            return None
        with open(out) as f:
            return json.load(f)


def assimp_triangles(mesh):
    vs, ns = mesh["vertices"], mesh["normals"]
    uvs = mesh["texturecoords"][0] if "texturecoords" in mesh else None
    nc = mesh["numuvcomponents"][0] if uvs is not None else 0
    tris = []
    for face in mesh["faces"]:
        corners = []
        for k in face:
            corner = (tuple(vs[3 * k:3 * k + 3]), tuple(ns[3 * k:3 * k + 3]))
            corner += (tuple(uvs[nc * k:nc * k + 2]) if uvs is not None else None,)
            corners.append(corner)
        tris.append(tuple(corners))
    return tris


def material_props(material):
    name, files = None, []
    for p in material["properties"]:
        if p["key"] == "?mat.name":
            name = p["value"]
        elif p["key"] == "$tex.file":
            files.append(p["value"])
    return name, files


MTL_KEYS = ["map_Kd", "map_Kd", "map_Ks", "norm", "map_Ke", "emask", "estrength", "map_Pr", "map_Pr",
            "map_RMA", "aniso", "detail", "map_Pm", "map_Unk"]


def model_corner(mesh, i, flip_v):
    vert = mesh["vertices"][i]
    uv = None
    if vert["uv"]:
        u, v = vert["uv"][0]
        uv = (u, 1.0 - v) if flip_v else (u, v)
    return (tuple(vert["p"]), tuple(vert["n"]), uv)


def check_obj_assimp(folder, model):
    scene = assimp_json(os.path.join(folder, "model.obj"))
    if scene is None:
        return
    materials = [material_props(m) for m in scene["materials"]]
    actual = []
    for m in scene["meshes"]:
        actual.extend(assimp_triangles(m))
    expected = []
    for mesh in model["meshes"]:
        for f in mesh["faces"]:
            expected.append(tuple(model_corner(mesh, i, True) for i in (f[2], f[1], f[0])))
    match_triangles(actual, expected, "OBJ via assimp")

    # Group names and materials of the meshes that have faces.
    got = sorted((m["name"], materials[m["materialindex"]][0]) for m in scene["meshes"])
    want = []
    for k, mesh in enumerate(model["meshes"]):
        if not mesh["faces"]:
            continue
        name = alnum(mesh["name"]) if mesh["name"] is not None else f"KelvorMesh{k}"
        mi = material_of(model, mesh)
        want.append((name, alnum(model["materials"][mi]["name"]) if mi is not None else "default_material"))
    if got != sorted(want):
        fail(f"OBJ meshes and materials {got}, expected {sorted(want)}")

    # Texture files of each material, one per MTL key.
    by_name = dict(materials)
    for mat in model["materials"]:
        keys, files = set(), []
        for name, usage in mat["textures"]:
            if MTL_KEYS[usage] not in keys:
                keys.add(MTL_KEYS[usage])
                files.append(name)
        got_files = by_name.get(alnum(mat["name"]))
        if got_files is None or sorted(got_files) != sorted(files):
            fail(f"OBJ material {mat['name']}: textures {got_files}, expected {files}")


def check_smd_assimp(folder, model):
    scene = assimp_json(os.path.join(folder, "model.smd"))
    if scene is None:
        return
    bones = model["bones"]
    names = [bone_name(bones, i) for i in range(len(bones))] or ["kelvor_bone_0"]
    expected = []
    for mesh in model["meshes"]:
        for f in mesh["faces"]:
            tri = []
            for i in (f[2], f[1], f[0]):
                p, n, uv = model_corner(mesh, i, True)
                if uv is None:
                    uv = (0.0, 1.0)
                links = {names[b]: w for b, w in summed_weights(mesh["vertices"][i]).items() if w > 1e-6}
                # The vertex's parent bone (0) takes what its links leave.
                rest = 1.0 - sum(links.values())
                if rest > 1e-6:
                    links[names[0]] = links.get(names[0], 0.0) + rest
                tri.append((p, n, uv, tuple(sorted(links.items()))))
            expected.append(tuple(tri))
    actual = []
    for m in scene["meshes"]:
        per_vertex = {}
        for b in m.get("bones", []):
            for k, w in b["weights"]:
                if w > 1e-6:
                    per_vertex.setdefault(k, []).append((b["name"], w))
        base = assimp_triangles(m)
        for face, tri in zip(m["faces"], base):
            corners = []
            for k, corner in zip(face, tri):
                corners.append(corner + (tuple(sorted(per_vertex.get(k, []))),))
            actual.append(tuple(corners))

    def corner_eq(a, b):
        return close(a[0], b[0]) and close(a[1], b[1]) and close(a[2], b[2]) and len(a[3]) == len(b[3]) and all(
            x[0] == y[0] and abs(x[1] - y[1]) <= TOL for x, y in zip(a[3], b[3]))

    global corners_match
    saved = corners_match
    corners_match = corner_eq
    match_triangles(actual, expected, "SMD via assimp")
    corners_match = saved

    # The bone hierarchy.
    parents = {}

    def walk(node, parent):
        parents[node["name"]] = parent
        for c in node.get("children", []):
            walk(c, node["name"])

    walk(scene["rootnode"], None)
    for i, b in enumerate(bones):
        if names[i] not in parents:
            fail(f"SMD bone {names[i]} missing")
        elif b["parent"] >= 0 and parents[names[i]] != names[b["parent"]]:
            fail(f"SMD bone {names[i]} under {parents[names[i]]}, expected {names[b['parent']]}")
    materials = [material_props(m) for m in scene["materials"]]
    got = sorted({f for _, files in materials for f in files})
    want = sorted({alnum(model["materials"][material_of(model, m)]["name"]) if material_of(model, m) is not None
                   else "default_material" for m in model["meshes"] if m["faces"]})
    if got != want:
        fail(f"SMD material names {got}, expected {want}")


def check_obj_blender(folder, model):
    script = (
        "import bpy\n"
        "bpy.ops.wm.read_factory_settings(use_empty=True)\n"
        f"bpy.ops.import_scene.obj(filepath={os.path.join(folder, 'model.obj')!r}, use_split_groups=True)\n"
        "meshes = [o for o in bpy.data.objects if o.type == 'MESH']\n"
        "tris = sum(len(p.vertices) == 3 for o in meshes for p in o.data.polygons)\n"
        "slots = sorted(o.name + '=' + ','.join(s.material.name for s in o.material_slots if s.material)"
        " for o in meshes)\n"
        "mats = sorted(m.name for m in bpy.data.materials)\n"
        "print('RESULT', tris, '|'.join(slots), '|'.join(mats))\n"
    )
    r = subprocess.run(["blender", "-b", "--factory-startup", "--python-expr", script], capture_output=True,
                       text=True, timeout=600)
    line = next((l for l in r.stdout.splitlines() if l.startswith("RESULT ")), None)
    if line is None:
        fail(f"blender import failed: {r.stdout[-2000:]}{r.stderr[-2000:]}")
        return
    _, tris, slots, mats = line.split(" ", 3)
    with_faces = [(k, m) for k, m in enumerate(model["meshes"]) if m["faces"]]
    want_tris = sum(len(m["faces"]) for _, m in with_faces)
    if int(tris) != want_tris:
        fail(f"blender: {tris} triangles, expected {want_tris}")
    # Split by group: one object per group with faces, holding its material.
    want_slots, want_mats = [], {alnum(mat["name"]) for mat in model["materials"]}
    for k, mesh in with_faces:
        mi = material_of(model, mesh)
        material = alnum(model["materials"][mi]["name"]) if mi is not None else "default_material"
        want_mats.add(material)
        want_slots.append((alnum(mesh["name"]) if mesh["name"] is not None else f"KelvorMesh{k}") + "=" + material)
    if slots.split("|") != sorted(want_slots):
        fail(f"blender objects {slots}, expected {sorted(want_slots)}")
    if mats.split("|") != sorted(want_mats):
        fail(f"blender materials {mats}, expected {sorted(want_mats)}")


# --------------------------------------------------------------------- XNALara


def check_xnalara(folder, model):
    lines = open(os.path.join(folder, "model.mesh.ascii"), encoding="utf-8").read().split("\n")
    pos = 0

    def nxt():
        nonlocal pos
        pos += 1
        return lines[pos - 1]

    bone_count = int(nxt())
    bones = []
    for _ in range(bone_count):
        name = nxt()
        parent = int(nxt())
        xyz = list(map(float, nxt().split()))
        if len(xyz) != 3 or "#" in name:
            fail(f"XNALara bone {name} malformed")
        bones.append((name, parent))
    for i, (name, parent) in enumerate(bones):
        if parent != -1 and not (0 <= parent < bone_count):
            fail(f"XNALara bone {name} has parent {parent} of {bone_count}")
        if name != line(bone_name(model["bones"], i)):
            fail(f"XNALara bone {i} named {name!r}")
    tris = []
    mesh_count = int(nxt())
    if mesh_count != len(model["meshes"]):
        fail(f"XNALara: {mesh_count} meshes")
    for m in range(mesh_count):
        name = nxt()
        mesh = model["meshes"][m] if m < len(model["meshes"]) else {"name": None, "material": None}
        want = line(mesh["name"]) if mesh["name"] is not None else f"KelvorMesh{m}"
        if name != want:
            fail(f"XNALara mesh {m} named {name!r}, expected {want!r}")
        mi = material_of(model, mesh)
        texture = main_texture(model["materials"][mi]) if mi is not None else None
        uv_count = int(nxt())
        tex_count = int(nxt())
        for t in range(tex_count):
            got = nxt()
            if got != (texture if texture is not None else "default_material"):
                fail(f"XNALara mesh {name}: texture {got!r}, expected {texture!r}")
            if int(nxt()) != t:
                fail(f"XNALara mesh {name}: texture {t} uv index")
        vcount = int(nxt())
        verts = []
        for _ in range(vcount):
            p = tuple(map(float, nxt().split()))
            n = tuple(map(float, nxt().split()))
            rgba = list(map(int, nxt().split()))
            uvs = [tuple(map(float, nxt().split())) for _ in range(uv_count)]
            bi = list(map(int, nxt().split()))
            bw = list(map(float, nxt().split()))
            if len(p) != 3 or len(n) != 3 or len(rgba) != 4 or any(not 0 <= c <= 255 for c in rgba):
                fail(f"XNALara mesh {name}: malformed vertex")
            if len(bi) != 4 or len(bw) != 4 or any(b < 0 or (bone_count and b >= bone_count) for b in bi):
                fail(f"XNALara mesh {name}: bad bone indices {bi}")
            s = sum(bw)
            if s > 1e-6 and abs(s - 1.0) > 1e-5:
                fail(f"XNALara mesh {name}: weights {bw} do not sum to 1")
            if bw != sorted(bw, reverse=True):
                fail(f"XNALara mesh {name}: weights {bw} not strongest first")
            verts.append((p, n, uvs))
        fcount = int(nxt())
        for _ in range(fcount):
            f = list(map(int, nxt().split()))
            if len(f) != 3 or any(not 0 <= i < vcount for i in f):
                fail(f"XNALara mesh {name}: bad face {f}")
                continue
            # Stored winding; the OBJ reverses it and flips v.
            tri = []
            for i in (f[2], f[1], f[0]):
                p, n, uvs = verts[i]
                tri.append((p, n, (uvs[0][0], 1.0 - uvs[0][1]) if uvs else None))
            tris.append(tuple(tri))
    if pos != len(lines) - 1 or lines[-1] != "":
        fail(f"XNALara: {len(lines) - 1 - pos} lines left over")
    match_triangles(tris, obj_triangles(folder), "XNALara against OBJ")


# ---------------------------------------------------------------------- XModel


def check_xmodel(folder, model):
    lines = open(os.path.join(folder, "model.xmodel_export"), encoding="utf-8").read().split("\n")
    pos = 0

    def nxt():
        nonlocal pos
        pos += 1
        return lines[pos - 1]

    def expect(prefix):
        line = nxt()
        if not line.startswith(prefix):
            raise ValueError(f"line {pos}: {line!r}, expected {prefix!r}")
        return line[len(prefix):]

    def triple(text):
        parts = [float(x) for x in text.split(", ")]
        if len(parts) != 3:
            raise ValueError(f"line {pos}: not three values")
        return parts

    try:
        while lines[pos].startswith("//"):
            pos += 1
        expect("MODEL")
        expect("VERSION 6")
        nbones = int(expect("NUMBONES "))
        for i in range(nbones):
            m = re.fullmatch(r'BONE (\d+) (-?\d+) "([A-Za-z0-9_-]*)"', nxt())
            if not m or int(m.group(1)) != i or not (-1 <= int(m.group(2)) < nbones):
                raise ValueError(f"line {pos}: bad bone {lines[pos - 1]!r}")
        expect("")
        for i in range(nbones):
            if int(expect("BONE ")) != i:
                raise ValueError(f"line {pos}: bone block out of order")
            triple(expect("OFFSET "))
            triple(expect("SCALE "))
            axes = [triple(expect(a + " ")) for a in "XYZ"]
            for a in axes:
                if abs(sum(x * x for x in a) - 1.0) > 1e-4:
                    raise ValueError(f"bone {i}: axis {a} not unit length")
            expect("")
        head = nxt()
        wide = head.startswith("NUMVERTS32 ")
        total = int(head.split()[1])
        vert = "VERT32 " if wide else "VERT "
        if wide != (total > 65535):
            raise ValueError("NUMVERTS32 used for a small model or NUMVERTS for a large one")
        positions = []
        for g in range(total):
            if int(expect(vert)) != g:
                raise ValueError(f"line {pos}: vertex out of order")
            positions.append(tuple(triple(expect("OFFSET "))))
            n = int(expect("BONES "))
            s = 0.0
            for _ in range(n):
                b, w = expect("BONE ").split()
                if not 0 <= int(b) < nbones:
                    raise ValueError(f"line {pos}: bone {b} out of range")
                s += float(w)
        nfaces = int(expect("NUMFACES "))
        faces = []
        for _ in range(nfaces):
            line = nxt()
            m = re.fullmatch(r"(TRI16|TRI) (\d+) (\d+) 0 0", line)
            if not m or (m.group(1) == "TRI16") != (int(m.group(2)) > 255):
                raise ValueError(f"line {pos}: bad face head {line!r}")
            corners = []
            for _ in range(3):
                i = int(expect(vert))
                if not 0 <= i < total:
                    raise ValueError(f"line {pos}: vertex {i} out of range")
                normal = tuple(map(float, expect("NORMAL ").split()))
                color = list(map(float, expect("COLOR ").split()))
                uv = expect("UV ").split()
                layers = int(uv[0])
                if len(normal) != 3 or len(color) != 4 or len(uv) != 1 + 2 * layers or layers < 1:
                    raise ValueError(f"line {pos}: bad corner")
                corners.append((i, normal, (float(uv[1]), float(uv[2]))))
            faces.append((int(m.group(2)), int(m.group(3)), corners))
        nobjects = int(expect("NUMOBJECTS "))
        for o in range(nobjects):
            if not re.fullmatch(rf'OBJECT {o} "[A-Za-z0-9_-]*"', nxt()):
                raise ValueError(f"line {pos}: bad object")
        nmaterials = int(expect("NUMMATERIALS "))
        for k in range(nmaterials):
            if not re.fullmatch(rf'MATERIAL {k} "[A-Za-z0-9_-]*" "Phong" "(color:[^"]{{0,121}})?"', nxt()):
                raise ValueError(f"line {pos}: bad material head")
            for key in ["COLOR ", "TRANSPARENCY ", "AMBIENTCOLOR ", "INCANDESCENCE ", "COEFFS ", "GLOW ",
                        "REFRACTIVE ", "SPECULARCOLOR ", "REFLECTIVECOLOR ", "REFLECTIVE ", "BLINN ", "PHONG "]:
                expect(key)
        if pos != len(lines) - 1 or lines[-1] != "":
            raise ValueError("lines left over at the end")
    except (ValueError, IndexError) as e:
        fail(f"XModel structure: {e}")
        return
    for obj, mat, _ in faces:
        if obj >= nobjects or mat >= nmaterials:
            fail(f"XModel face names object {obj} / material {mat} out of range")
    if nobjects != len(model["meshes"]):
        fail(f"XModel: {nobjects} objects")
    # Corners keep the stored winding; the OBJ reverses it and flips v.
    tris = []
    for _, _, corners in faces:
        tri = [(positions[i], n, (uv[0], 1.0 - uv[1])) for i, n, uv in corners]
        tris.append(reversed_tri(tri))
    obj = obj_triangles(folder)
    # A mesh without uv layers has no vt in the OBJ; compare positions and
    # normals for those.
    strip = lambda ts: [tuple((c[0], c[1]) for c in t) for t in ts]
    match_triangles(strip(tris), strip(obj), "XModel against OBJ")


# ------------------------------------------------------------------------ Maya


MAYA_SHARED = {"time1", "renderPartition", "renderGlobalsList1", "defaultShaderList1", "postProcessList1",
               "lightList1", "initialShadingGroup", "initialParticleSE", "hardwareRenderGlobals",
               "defaultHardwareRenderGlobals", "ikSystem", "defaultLightSet", "defaultRenderUtilityList1",
               "defaultTextureList1"}


def mel_statements(text):
    """Splits MEL into statements at ';' outside strings."""
    out, cur, in_str, esc = [], [], False, False
    for ch in text:
        cur.append(ch)
        if in_str:
            if esc:
                esc = False
            elif ch == "\\":
                esc = True
            elif ch == '"':
                in_str = False
        elif ch == '"':
            in_str = True
        elif ch == ";":
            out.append("".join(cur).strip())
            cur = []
    if "".join(cur).strip():
        out.append("".join(cur).strip())
    return out


def check_maya(folder, model):
    text = open(os.path.join(folder, "model.ma"), encoding="utf-8").read()
    if not text.startswith("//Maya ASCII 8.5 scene\n"):
        fail("Maya: missing header")
    body = "\n".join(l for l in text.split("\n") if not l.startswith("//"))
    nodes = {}
    current = None
    meshes = {}
    joints = []
    for st in mel_statements(body):
        words = re.findall(r'"(?:[^"\\]|\\.)*"|\S+', st.rstrip(";"))
        if not words:
            continue
        if words[0] == "createNode":
            kind = words[1]
            name = words[words.index("-n") + 1].strip('"')
            if name in nodes:
                fail(f"Maya: node {name} created twice")
            if "-p" in words:
                parent = words[words.index("-p") + 1].strip('"')
                if parent not in nodes:
                    fail(f"Maya: parent {parent} of {name} used before it is created")
            nodes[name] = kind
            current = name
            if kind == "mesh":
                meshes[name] = {}
            if kind == "joint":
                joints.append(name)
        elif words[0] == "select":
            current = None
        elif words[0] == "setAttr" and current in meshes:
            attr = next(w for w in words[1:] if w.startswith('"')).strip('"')
            values = words[words.index(next(w for w in words[1:] if w.startswith('"'))) + 1:]
            if "-type" in values:
                values = values[2:]
            meshes[current][attr.split("[")[0] if not attr.startswith(".uvst") else attr] = values
        elif words[0] == "connectAttr":
            for end in words[1:3]:
                node = end.strip('"').split(".")[0]
                if node.startswith(":"):
                    if node[1:] not in MAYA_SHARED:
                        fail(f"Maya: connection to unknown shared node {node}")
                elif node not in nodes:
                    fail(f"Maya: connection endpoint {end} names no node")
    for j in joints:
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", j):
            fail(f"Maya: joint name {j!r} is not a plain node name")

    # Geometry: per shape, triangles from the face edges, as the OBJ has them.
    tris = []
    shapes = sorted((int(n.split("_")[1]), n) for n in meshes)
    for index, name in shapes:
        attrs = meshes[name]
        if ".vt" not in attrs:
            continue
        vt = list(map(float, attrs[".vt"]))
        pts = [tuple(vt[i:i + 3]) for i in range(0, len(vt), 3)]
        ed = list(map(int, attrs[".ed"]))
        edges = [ed[i:i + 3] for i in range(0, len(ed), 3)]
        nv = list(map(float, attrs[".n"]))
        normals = [tuple(nv[i:i + 3]) for i in range(0, len(nv), 3)]
        uvkey = next((k for k in attrs if k.startswith(".uvst[0].uvsp")), None)
        uvs = None
        if uvkey:
            u = list(map(float, attrs[uvkey]))
            uvs = [tuple(u[i:i + 2]) for i in range(0, len(u), 2)]
        fc = attrs[".fc"]
        i = 0
        corner = 0
        while i < len(fc):
            if fc[i] == "f":
                count = int(fc[i + 1])
                es = list(map(int, fc[i + 2:i + 2 + count]))
                verts = [edges[e][0] for e in es]
                i += 2 + count
                mu = None
                while i < len(fc) and fc[i] in ("mu", "mc"):
                    if fc[i] == "mu" and fc[i + 1] == "0":
                        mu = list(map(int, fc[i + 3:i + 6]))
                    i += 3 + int(fc[i + 2])
                tri = []
                for k, v in enumerate(verts):
                    if mu is not None and mu[k] != v:
                        fail(f"Maya {name}: uv index {mu[k]} differs from vertex {v}")
                    tri.append((pts[v], normals[corner + k], uvs[mu[k]] if mu is not None else None))
                corner += count
                tris.append(tuple(tri))
            else:
                fail(f"Maya {name}: unexpected {fc[i]} in faces")
                break
    match_triangles(tris, obj_triangles(folder), "Maya against OBJ")

    # The bind script: one procedure per mesh, joints that exist, a weight
    # matrix of the mesh's vertex count.
    mel_path = os.path.join(folder, "model_BIND.mel")
    if not model["bones"]:
        if os.path.exists(mel_path):
            fail("Maya: bind script written for a model without bones")
        return
    mel = open(mel_path, encoding="utf-8").read()
    procs = re.findall(r"global proc (KelvorMesh_[0-9a-f]+_(\d+))_BindFunc\(\)\n\{\n(.*?)\n\}\n", mel, re.S)
    if len(procs) != len(model["meshes"]):
        fail(f"Maya bind script: {len(procs)} procedures for {len(model['meshes'])} meshes")
    for node, index, proc in procs:
        if node not in nodes:
            fail(f"Maya bind script selects missing mesh {node}")
        selected = re.findall(r"\tselect -add (\S+);", proc)
        for j in selected:
            if nodes.get(j) != "joint":
                fail(f"Maya bind script selects {j}, which is no joint")
        mesh = model["meshes"][int(index)]
        order = []
        for v in mesh["vertices"]:
            for b, _ in v["w"]:
                if b < len(model["bones"]) and b not in order:
                    order.append(b)
        if len(selected) != len(order):
            fail(f"Maya bind script {node}: {len(selected)} joints, expected {len(order)}")
        m = re.search(r"matrix \$WM\[(\d+)\]\[(\d+)\] = <<(.*?)>>;", proc)
        if len(order) >= 2:
            if not m:
                fail(f"Maya bind script {node}: no weight matrix")
                continue
            rows = [list(map(float, r.split(","))) for r in m.group(3).split(";")]
            if int(m.group(1)) != len(mesh["vertices"]) or int(m.group(2)) != len(order) or len(rows) != len(
                    mesh["vertices"]):
                fail(f"Maya bind script {node}: matrix size")
                continue
            for v, row in zip(mesh["vertices"], rows):
                want = [0.0] * len(order)
                for b, w in v["w"]:
                    want[order.index(b)] += w
                if not close(row, want):
                    fail(f"Maya bind script {node}: row {row}, expected {want}")
        elif m:
            fail(f"Maya bind script {node}: matrix for fewer than two joints")
    if "RunAdvancedScript();" not in mel:
        fail("Maya bind script does not run")


CHECKS = {
    "obj-assimp": check_obj_assimp,
    "smd-assimp": check_smd_assimp,
    "obj-blender": check_obj_blender,
    "xnalara": check_xnalara,
    "xmodel": check_xmodel,
    "maya": check_maya,
}

def written_names(model):
    """The model's names as the text formats write them: a NUL is written as
    '_' (a text reader stops at a NUL or loops on it)."""
    nul = lambda s: s.replace("\0", "_") if s is not None else None
    for b in model["bones"]:
        b["name"] = nul(b["name"])
    for m in model["meshes"]:
        m["name"] = nul(m["name"])
    for mat in model["materials"]:
        mat["name"] = nul(mat["name"])
        mat["textures"] = [[nul(name), usage] for name, usage in mat["textures"]]
    return model


# The files each mode reads.
FILES = {
    "obj-assimp": ["model.obj", "model.mtl"],
    "smd-assimp": ["model.smd"],
    "obj-blender": ["model.obj", "model.mtl"],
    "xnalara": ["model.mesh.ascii"],
    "xmodel": ["model.xmodel_export"],
    "maya": ["model.ma", "model_BIND.mel"],
}


def check_no_nul(folder, names):
    for name in names:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            continue  # the mode says what is missing
        with open(path, "rb") as f:
            at = f.read().find(b"\0")
        if at >= 0:
            fail(f"{name}: NUL byte at offset {at}")


if __name__ == "__main__":
    mode, folder, expected = sys.argv[1:4]
    with open(expected, encoding="utf-8") as f:
        model = written_names(json.load(f))
    check_no_nul(folder, FILES[mode])
    CHECKS[mode](folder, model)
    if problems:
        print("\n".join(problems[:40]))
        sys.exit(1)
    print("ok")
