/*
 * Writes a model as an ASCII Maya scene (.ma) and, when the model has bones, a MEL bind script in
 * the same directory. write_maya_model first reserves the fixed node names, the scene transform
 * and each mesh's two node names in NodeNames, then claims unique names for materials and joints.
 * The scene file holds the preamble, then the scene transform, meshes, material nodes, their
 * connections, mesh-to-shading-group links and the joint hierarchy, and it is committed before the
 * script is begun. The script holds one bind procedure per mesh, a runner that calls each one
 * under catch, and kBindTail, which closes the runner and runs it when the script is sourced.
 */
#include "kelvor/model/model_file_type_maya.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <xxhash.h>

#include "kelvor/math/math.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "kelvor/utils/utf8.hpp"
#include "node_names.hpp"
#include "text_output.hpp"

namespace kelvor {

using text_output::TextFile;

namespace {

// The scene header: the cameras, the light linker, the layers and the
// scene's shared nodes.
constexpr std::string_view kPreamble = R"MAYA(//Maya ASCII 8.5 scene

// Exported by KelvorLib
// Please credit Brennic for use of this asset!

requires maya "8.5";
currentUnit -l centimeter -a degree -t film;
fileInfo "application" "maya";
fileInfo "product" "Maya Unlimited 8.5";
fileInfo "version" "8.5";
fileInfo "cutIdentifier" "200612162224-692032";
createNode transform -s -n "persp";
	setAttr ".v" no;
	setAttr ".t" -type "double3" 48.186233840145825 37.816674066853686 41.0540421364379;
	setAttr ".r" -type "double3" -29.738352729603015 49.400000000000432 0;
createNode camera -s -n "perspShape" -p "persp";
	setAttr -k off ".v" no;
	setAttr ".fl" 34.999999999999993;
	setAttr ".coi" 73.724849603665149;
	setAttr ".imn" -type "string" "persp";
	setAttr ".fcp" 10000;
	setAttr ".den" -type "string" "persp_depth";
	setAttr ".man" -type "string" "persp_mask";
	setAttr ".hc" -type "string" "viewSet -p %camera";
createNode transform -s -n "top";
	setAttr ".v" no;
	setAttr ".t" -type "double3" 0 100.1 0;
	setAttr ".r" -type "double3" -89.999999999999986 0 0;
createNode camera -s -n "topShape" -p "top";
	setAttr -k off ".v" no;
	setAttr ".rnd" no;
	setAttr ".coi" 100.1;
	setAttr ".ow" 30;
	setAttr ".imn" -type "string" "top";
	setAttr ".den" -type "string" "top_depth";
	setAttr ".man" -type "string" "top_mask";
	setAttr ".hc" -type "string" "viewSet -t %camera";
	setAttr ".o" yes;
createNode transform -s -n "front";
	setAttr ".v" no;
	setAttr ".t" -type "double3" 0 0 100.1;
createNode camera -s -n "frontShape" -p "front";
	setAttr -k off ".v" no;
	setAttr ".rnd" no;
	setAttr ".coi" 100.1;
	setAttr ".ow" 30;
	setAttr ".imn" -type "string" "front";
	setAttr ".den" -type "string" "front_depth";
	setAttr ".man" -type "string" "front_mask";
	setAttr ".hc" -type "string" "viewSet -f %camera";
	setAttr ".o" yes;
createNode transform -s -n "side";
	setAttr ".v" no;
	setAttr ".t" -type "double3" 100.1 0 0;
	setAttr ".r" -type "double3" 0 89.999999999999986 0;
createNode camera -s -n "sideShape" -p "side";
	setAttr -k off ".v" no;
	setAttr ".rnd" no;
	setAttr ".coi" 100.1;
	setAttr ".ow" 30;
	setAttr ".imn" -type "string" "side";
	setAttr ".den" -type "string" "side_depth";
	setAttr ".man" -type "string" "side_mask";
	setAttr ".hc" -type "string" "viewSet -s %camera";
	setAttr ".o" yes;
createNode lightLinker -n "lightLinker1";
	setAttr -s 9 ".lnk";
	setAttr -s 9 ".slnk";
createNode displayLayerManager -n "layerManager";
createNode displayLayer -n "defaultLayer";
createNode renderLayerManager -n "renderLayerManager";
createNode renderLayer -n "defaultRenderLayer";
	setAttr ".g" yes;
createNode script -n "sceneConfigurationScriptNode";
	setAttr ".b" -type "string" "playbackOptions -min 1 -max 24 -ast 1 -aet 48 ";
	setAttr ".st" 6;
select -ne :time1;
	setAttr ".o" 1;
select -ne :renderPartition;
	setAttr -s 2 ".st";
select -ne :renderGlobalsList1;
select -ne :defaultShaderList1;
	setAttr -s 2 ".s";
select -ne :postProcessList1;
	setAttr -s 2 ".p";
select -ne :lightList1;
select -ne :initialShadingGroup;
	setAttr ".ro" yes;
select -ne :initialParticleSE;
	setAttr ".ro" yes;
select -ne :hardwareRenderGlobals;
	setAttr ".ctrs" 256;
	setAttr ".btrs" 512;
select -ne :defaultHardwareRenderGlobals;
	setAttr ".fn" -type "string" "im";
	setAttr ".res" -type "string" "ntsc_4d 646 485 1.333";
select -ne :ikSystem;
	setAttr -s 4 ".sol";
connectAttr ":defaultLightSet.msg" "lightLinker1.lnk[0].llnk";
connectAttr ":initialShadingGroup.msg" "lightLinker1.lnk[0].olnk";
connectAttr ":defaultLightSet.msg" "lightLinker1.lnk[1].llnk";
connectAttr ":initialParticleSE.msg" "lightLinker1.lnk[1].olnk";
connectAttr ":defaultLightSet.msg" "lightLinker1.slnk[0].sllk";
connectAttr ":initialShadingGroup.msg" "lightLinker1.slnk[0].solk";
connectAttr ":defaultLightSet.msg" "lightLinker1.slnk[1].sllk";
connectAttr ":initialParticleSE.msg" "lightLinker1.slnk[1].solk";
connectAttr "layerManager.dli[0]" "defaultLayer.id";
connectAttr "renderLayerManager.rlmi[0]" "defaultRenderLayer.rlid";
connectAttr "lightLinker1.msg" ":lightList1.ln" -na;
)MAYA";

// The end of the bind script: closes the runner, defines the namespace purge
// and runs both when the script is sourced.
constexpr std::string_view kBindTail = R"MEL(}

global proc NamespacePurge()
{
	string $allNodes[] = `ls`;
	for($node in $allNodes) {
		string $buffer[];
		tokenize $node ":" $buffer;
		string $newName = $buffer[size($buffer)-1];
		catchQuiet(`rename $node $newName`);
	}
}

print("Currently binding the current model, please wait...\n");
NamespacePurge();
RunAdvancedScript();
print("The model has been binded.\n");
)MEL";

// Nodes of the preamble and of Maya's default scene that the scene refers to.
constexpr std::string_view kFixedNodes[] = {
    "persp", "perspShape", "top", "topShape", "front", "frontShape", "side", "sideShape",
    "lightLinker1", "layerManager", "defaultLayer", "renderLayerManager", "defaultRenderLayer",
    "sceneConfigurationScriptNode", "time1", "renderPartition", "renderGlobalsList1",
    "defaultShaderList1", "postProcessList1", "lightList1", "initialShadingGroup", "initialParticleSE",
    "hardwareRenderGlobals", "defaultHardwareRenderGlobals", "ikSystem", "defaultLightSet",
    "defaultRenderUtilityList1", "defaultTextureList1", "Joints",
};

// Converts radians to degrees (180/π); a rotation of π/2 radians comes out as 90.
constexpr float kDegreesPerRadian = 57.29578f;

// Only ASCII letters, digits and '_' pass; any other code point, including accented or non-Latin
// letters, fails.
bool is_name_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The name of the scene's nodes are written bare into the bind script, so
// anything but letters, digits and '_' (which Maya would not keep in a node
// name anyway) becomes '_', one per character.
std::string restrict_to_name_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const std::optional<char32_t> c = utf8::decode(text, pos);
        // A byte that does not decode becomes one '_' and the scan moves on by exactly one byte,
        // so malformed input still moves the loop forward; a decoded character yields exactly one
        // output byte.
        if (!c) {
            ++pos;
            out.push_back('_');
            continue;
        }
        // Only ASCII code points reach the cast, so narrowing to char keeps their value; "a-b"
        // becomes "a_b".
        out.push_back(is_name_char(*c) ? static_cast<char>(*c) : '_');
    }
    return out;
}

// Text inside a double-quoted MEL string.
std::string mel_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Works byte by byte: the quote, the backslash and the three control characters become MEL
    // escapes, and every other byte, multi-byte UTF-8 included, passes unchanged; a"b becomes
    // a\"b.
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Joints in an order where every parent is created before its children: the
// list order when parents come first (the normal case); otherwise a missing
// parent is created first. A parent that is out of range or part of a cycle
// leaves its child under "Joints". Returns the order and, per bone, whether
// it has a usable parent.
struct JointOrder {
    // Bone indices, each exactly once, with parents ahead of their children.
    std::vector<size_t> order;
    // True when the bone's parent index is in range and the walk reached that parent without
    // closing a cycle; write_joints relies on this before indexing joints by bone.parent.
    std::vector<bool> has_parent;
};

JointOrder joint_order(const std::vector<Bone>& bones) {
    const size_t n = bones.size();
    JointOrder result;
    result.order.reserve(n);
    result.has_parent.assign(n, false);
    enum : uint8_t { Pending, Visiting, Done };
    // Visiting marks bones on the current walk only; every chain bone turns Done before the next
    // walk, so meeting a Visiting parent means the walk has looped back on itself.
    std::vector<uint8_t> state(n, Pending);
    std::vector<size_t> chain;
    // Example of a cycle: parents {1, 0}; from b=0 the walk visits 0 then 1, finds 0 Visiting and
    // stops, so the order is 1,0, with bone 1 under Joints and bone 0 under bone 1.
    for (size_t b = 0; b < n; ++b) {
        if (state[b] == Done) continue;
        // Walk up to the first ancestor that is created, a root or a cycle.
        chain.clear();
        size_t cur = b;
        while (true) {
            state[cur] = Visiting;
            chain.push_back(cur);
            const int32_t p = bones[cur].parent;
            // A negative or out-of-range parent ends the walk with cur as a root, and has_parent
            // stays false.
            if (p < 0 || static_cast<size_t>(p) >= n) break;
            const size_t parent = static_cast<size_t>(p);
            // The parent is already placed in the order, so cur can hang under it and the walk
            // stops.
            if (state[parent] == Done) {
                result.has_parent[cur] = true;
                break;
            }
            if (state[parent] == Visiting) break;  // a cycle: cur becomes a root
            // A pending parent: record the link and keep walking up, so the parent ends up placed
            // before cur.
            result.has_parent[cur] = true;
            cur = parent;
        }
        // The chain runs from child to ancestor, so it is appended in reverse, topmost first.
        // Example: parents {2, -1, 1} give the chain 0,2,1 from b=0 and the order 1,2,0.
        for (size_t k = chain.size(); k-- > 0;) {
            state[chain[k]] = Done;
            result.order.push_back(chain[k]);
        }
    }
    return result;
}

// The values written per vertex and face for one mesh.
void write_mesh(TextFile& out, const Mesh& mesh, size_t index, std::string_view hash, std::string_view scene) {
    const VertexBuffer& vb = mesh.vertices;
    // The transform's name joins the scene hash and the mesh index. This is the name the bind
    // procedure selects and write_maya_model reserves, and it is parented under the scene
    // transform, whose name arrives already MEL-quoted.
    out.text("createNode transform -n \"KelvorMesh_").text(hash).put('_').integer(index);
    out.text("\" -p \"").text(scene).line("\";");
    out.line("\tsetAttr \".rp\" -type \"double3\" 0.000000 0.000000 0.000000;");
    out.line("\tsetAttr \".sp\" -type \"double3\" 0.000000 0.000000 0.000000;");
    // The shape's name carries only the index; the shading-group connections in write_maya_model
    // refer to it as MeshShape_<index>.
    out.text("createNode mesh -n \"MeshShape_").integer(index).text("\" -p \"KelvorMesh_").text(hash).put('_');
    out.integer(index).line("\";");
    out.line("\tsetAttr -k off \".v\";");
    out.line("\tsetAttr \".vir\" yes;");
    out.line("\tsetAttr \".vif\" yes;");
    // The UV-set count is written even for an empty mesh, since it comes before the early return
    // below.
    out.text("\tsetAttr -s ").integer(vb.uv_layers).line(" \".uvst\";");

    const size_t v_count = vb.vertex_count();
    const size_t f_count = mesh.faces.size();
    // A mesh with no vertices or no faces keeps just its transform and shape nodes, with no
    // geometry.
    if (v_count == 0 || f_count == 0) return;
    const std::string vertex_range = maya_index_range(v_count);
    // Corners are counted in 64 bits. Each face owns three corners, three edges and three normals,
    // and none of them are shared with other faces.
    const std::string corner_range = maya_index_range(uint64_t{f_count} * 3);
    const uint64_t corners = uint64_t{f_count} * 3;

    // Each UV layer l becomes set map<l+1>, with one pair per vertex; V is written as 1 - y, so
    // 0.25 becomes 0.75.
    for (size_t l = 0; l < vb.uv_layers; ++l) {
        out.text("\tsetAttr \".uvst[").integer(l).text("].uvsn\" -type \"string\" \"map").integer(l + 1).line("\";");
        out.text("\tsetAttr -s ").integer(v_count).text(" \".uvst[").integer(l).text("].uvsp[").text(vertex_range);
        out.text("]\" -type \"float2\"");
        for (size_t i = 0; i < v_count; ++i) {
            const Vector2 uv = vb.vertex(i).uv(l);
            out.put(' ').shortest(uv.x).put(' ').shortest(1.0f - uv.y);
        }
        out.line(";");
    }

    out.line("\tsetAttr \".cuvs\" -type \"string\" \"map1\";");
    out.line("\tsetAttr \".dcc\" -type \"string\" \"Ambient+Diffuse\";");

    // Colours are stored per face corner rather than per vertex, in i2, i1, i0 order to match the
    // winding used by edges and faces. Bytes are scaled to 0..1, so 255 becomes 1 and 51 becomes
    // 0.2.
    for (size_t c = 0; c < vb.colors; ++c) {
        out.text("\tsetAttr \".ccls\" -type \"string\" \"colorSet").integer(c + 1).line("\";");
        out.text("\tsetAttr \".clst[").integer(c).text("].clsn\" -type \"string\" \"colorSet").integer(c + 1).line("\";");
        out.text("\tsetAttr -s ").integer(corners).text(" \".clst[").integer(c).line("].clsp\";");
        out.text("\tsetAttr \".clst[").integer(c).text("].clsp[").text(corner_range).text("]\"");
        for (const Face& f : mesh.faces)
            for (uint32_t i : {f.i2, f.i1, f.i0}) {
                const VertexColor color = vb.vertex(i).color(c);
                out.put(' ').shortest(color.r / 255.0f).put(' ').shortest(color.g / 255.0f);
                out.put(' ').shortest(color.b / 255.0f).put(' ').shortest(color.a / 255.0f);
            }
        out.line(";");
    }

    out.line("\tsetAttr \".covm[0]\"  0 1 1;");
    out.line("\tsetAttr \".cdvm[0]\"  0 1 1;");
    out.text("\tsetAttr -s ").integer(v_count).line(" \".vt\";");
    out.text("\tsetAttr \".vt[").text(vertex_range).text("]\"");
    // Positions are written one triple per vertex, in vertex-buffer order, which is what the mu
    // indices below refer to.
    for (size_t i = 0; i < v_count; ++i) {
        const Vector3 p = vb.vertex(i).position();
        out.put(' ').shortest(p.x).put(' ').shortest(p.y).put(' ').shortest(p.z);
    }
    out.line(";");

    out.text("\tsetAttr -s ").integer(corners).line(" \".ed\";");
    out.text("\tsetAttr \".ed[").text(corner_range).text("]\"");
    // Edge e = 3*face + k runs i2→i1, i1→i0, i0→i2, each followed by a 0 flag. Edges are not
    // shared, so two faces write six edges even when they touch.
    for (const Face& f : mesh.faces) {
        out.put(' ').integer(f.i2).put(' ').integer(f.i1).text(" 0 ");
        out.integer(f.i1).put(' ').integer(f.i0).text(" 0 ");
        out.integer(f.i0).put(' ').integer(f.i2).text(" 0");
    }
    out.line(";");

    out.text("\tsetAttr -s ").integer(corners).line(" \".n\";");
    out.text("\tsetAttr \".n[").text(corner_range).text("]\" -type \"float3\"");
    // Normals are written per corner in the same i2, i1, i0 order, so normal index and corner
    // index agree.
    for (const Face& f : mesh.faces)
        for (uint32_t i : {f.i2, f.i1, f.i0}) {
            const Vector3 n = vb.vertex(i).normal();
            out.put(' ').shortest(n.x).put(' ').shortest(n.y).put(' ').shortest(n.z);
        }
    out.line(";");

    out.text("\tsetAttr -s ").integer(f_count).text(" \".fc[").text(maya_index_range(f_count));
    out.text("]\" -type \"polyFaces\"");
    // Face fi uses its own edges 3fi..3fi+2, so face 2 uses 6 7 8. UV indices (mu) are vertex
    // indices because UVs were written per vertex, while colour indices (mc) are corner numbers
    // because colours were written per corner.
    for (size_t fi = 0; fi < f_count; ++fi) {
        const Face& f = mesh.faces[fi];
        const uint64_t e = uint64_t{fi} * 3;
        out.text(" f 3 ").integer(e).put(' ').integer(e + 1).put(' ').integer(e + 2);
        for (size_t l = 0; l < vb.uv_layers; ++l) {
            out.text(" mu ").integer(l).text(" 3 ").integer(f.i2).put(' ').integer(f.i1).put(' ').integer(f.i0);
        }
        for (size_t c = 0; c < vb.colors; ++c) {
            out.text(" mc ").integer(c).text(" 3 ").integer(e).put(' ').integer(e + 1).put(' ').integer(e + 2);
        }
    }
    out.line(";");

    out.line("\tsetAttr \".cd\" -type \"dataPolyComponent\" Index_Data Edge 0;");
    out.line("\tsetAttr \".cvd\" -type \"dataPolyComponent\" Index_Data Vertex 0;");
    out.line("\tsetAttr \".hfd\" -type \"dataPolyComponent\" Index_Data Face 0;");
}

// Creates the material's shading group, material info, lambert and 2D placement nodes, each named
// by suffixing the claimed material name. A file node is added only when a texture path is given,
// and that path must already be MEL-quoted, as write_maya_model passes it.
void write_material_nodes(TextFile& out, std::string_view name, const std::string* texture_path) {
    out.text("createNode shadingEngine -n \"").text(name).line("SG\";");
    out.line("\tsetAttr \".ihi\" 0;");
    out.line("\tsetAttr \".ro\" yes;");
    out.text("createNode materialInfo -n \"").text(name).line("MI\";");
    out.text("createNode lambert -n \"").text(name).line("\";");
    out.text("createNode place2dTexture -n \"").text(name).line("P2DT\";");
    if (texture_path) {
        out.text("createNode file -n \"").text(name).line("FILE\";");
        out.text("\tsetAttr \".ftn\" -type \"string\" \"").text(*texture_path).line("\";");
    }
}

// Writes one connectAttr. Each attribute string carries its own leading '.', so node and attribute
// are simply joined; next_available adds -na so the plug takes the next free slot of a list
// attribute.
void write_connection(TextFile& out, std::string_view from_node, std::string_view from_attr, std::string_view to_node,
                      std::string_view to_attr, bool next_available = false) {
    out.text("connectAttr \"").text(from_node).text(from_attr).text("\" \"").text(to_node).text(to_attr);
    out.line(next_available ? "\" -na;" : "\";");
}

// Links material k into the scene: light-linker entries, shading-group and material-info links,
// the texture network when present, and registration in the default lists.
void write_material_connections(TextFile& out, std::string_view m, size_t k, bool has_texture) {
    // The preamble already fills light-linker slots 0 and 1, so material k takes slot k+2;
    // material 0 uses lnk[2] and slnk[2].
    const std::string link = std::to_string(k + 2);
    out.text("connectAttr \":defaultLightSet.msg\" \"lightLinker1.lnk[").text(link).line("].llnk\";");
    out.text("connectAttr \"").text(m).text("SG.msg\" \"lightLinker1.lnk[").text(link).line("].olnk\";");
    out.text("connectAttr \":defaultLightSet.msg\" \"lightLinker1.slnk[").text(link).line("].sllk\";");
    out.text("connectAttr \"").text(m).text("SG.msg\" \"lightLinker1.slnk[").text(link).line("].solk\";");
    // These names must match the suffixes that write_material_nodes appends and that the material
    // names were claimed with.
    const std::string sg = std::string(m) + "SG";
    const std::string mi = std::string(m) + "MI";
    const std::string file = std::string(m) + "FILE";
    const std::string p2dt = std::string(m) + "P2DT";
    write_connection(out, m, ".oc", sg, ".ss");
    write_connection(out, sg, ".msg", mi, ".sg");
    write_connection(out, m, ".msg", mi, ".m");
    if (has_texture) {
        write_connection(out, file, ".msg", mi, ".t", true);
        write_connection(out, file, ".oc", m, ".c");
        // Pairs of place2dTexture output and file input attributes; most share a name, but a few,
        // such as .r to .ro and .o to .uv, do not.
        static constexpr std::pair<std::string_view, std::string_view> kPlacement[] = {
            {".c", ".c"},     {".tf", ".tf"},   {".rf", ".rf"},   {".mu", ".mu"},   {".mv", ".mv"},
            {".s", ".s"},     {".wu", ".wu"},   {".wv", ".wv"},   {".re", ".re"},   {".of", ".of"},
            {".r", ".ro"},    {".n", ".n"},     {".vt1", ".vt1"}, {".vt2", ".vt2"}, {".vt3", ".vt3"},
            {".vc1", ".vc1"}, {".o", ".uv"},    {".ofs", ".fs"},
        };
        for (const auto& [from, to] : kPlacement) write_connection(out, p2dt, from, file, to);
    }
    // Every material is registered in the scene's lists whatever its texture state; the file node
    // is registered only when it exists.
    write_connection(out, sg, ".pa", ":renderPartition", ".st", true);
    write_connection(out, m, ".msg", ":defaultShaderList1", ".s", true);
    write_connection(out, p2dt, ".msg", ":defaultRenderUtilityList1", ".u", true);
    if (has_texture) write_connection(out, file, ".msg", ":defaultTextureList1", ".tx", true);
}

// Writes a Joints group transform and one joint per bone, in joint_order so each parent node
// exists before its children; a bone without a usable parent hangs under Joints. Each joint takes
// the bone's local translation and scale, plus its rotation converted from a quaternion to Euler
// angles.
void write_joints(TextFile& out, const std::vector<Bone>& bones, const std::vector<std::string>& joints) {
    out.line("createNode transform -n \"Joints\";");
    out.line("\tsetAttr \".ove\" yes;");
    const JointOrder order = joint_order(bones);
    for (size_t b : order.order) {
        const Bone& bone = bones[b];
        out.text("createNode joint -n \"").text(joints[b]).text("\" -p \"");
        // has_parent guarantees here that bone.parent is a valid index into joints.
        if (order.has_parent[b])
            out.text(joints[static_cast<size_t>(bone.parent)]);
        else
            out.text("Joints");
        out.line("\";");
        out.line("\taddAttr -ci true -sn \"liw\" -ln \"lockInfluenceWeights\" -bt \"lock\" -min 0 -max 1 -at \"bool\";");
        out.line("\tsetAttr \".uoc\" yes;");
        out.line("\tsetAttr \".ove\" yes;");
        const Vector3 t = bone.local_position;
        out.text("\tsetAttr \".t\" -type \"double3\" ").shortest(t.x).put(' ').shortest(t.y).put(' ').shortest(t.z);
        out.line(";");
        out.line("\tsetAttr \".mnrl\" -type \"double3\" -360 -360 -360;");
        out.line("\tsetAttr \".mxrl\" -type \"double3\" 360 360 360;");
        out.line("\tsetAttr \".radi\"   1.0;");
        const Vector3 r = quaternion_to_euler(bone.local_rotation);
        // The Euler angles are multiplied by kDegreesPerRadian, so each one is treated as radians
        // and written in degrees.
        out.text("\tsetAttr \".r\" -type \"double3\" ").shortest(r.x * kDegreesPerRadian).put(' ');
        out.shortest(r.y * kDegreesPerRadian).put(' ').shortest(r.z * kDegreesPerRadian).line(";");
        const Vector3 s = bone.local_scale;
        out.text("\tsetAttr \".scale\" -type \"double3\" ").shortest(s.x).put(' ').shortest(s.y).put(' ').shortest(s.z);
        out.line(";");
    }
}

// One bind procedure: the mesh, its joints in order of first use by the
// weight slots, the skin cluster, and the weight matrix when two or more
// joints take part. `position` maps a bone to its place in the bind list
// (-1 when absent) and is left all -1 again afterwards.
void write_bind_procedure(TextFile& out, const Mesh& mesh, size_t index, std::string_view hash,
                          const std::vector<std::string>& joints, std::vector<int32_t>& position,
                          std::vector<uint16_t>& bind_list, std::vector<float>& row) {
    const VertexBuffer& vb = mesh.vertices;
    const VertexLayout layout = vb.layout();
    const size_t v_count = vb.vertex_count();
    out.text("global proc KelvorMesh_").text(hash).put('_').integer(index).line("_BindFunc()");
    out.line("{");
    out.text("\tselect -r KelvorMesh_").text(hash).put('_').integer(index).line(";");

    // Every slot counts, whatever its value; a slot naming a bone the
    // skeleton does not have names no joint and is left out.
    bind_list.clear();
    // Scans every influence slot of every vertex in order, so bind_list lists bones by first
    // appearance. Slots (5,2) and then (2,7) give bind_list 5,2,7 with position[5]=0,
    // position[2]=1 and position[7]=2; a bone whose position is already set is skipped.
    for (size_t i = 0; i < v_count; ++i) {
        const ConstVertexView v = vb.vertex(i);
        for (size_t j = 0; j < layout.maximum_influence; ++j) {
            const uint16_t bone = v.weight(j).bone;
            if (bone >= joints.size() || position[bone] >= 0) continue;
            position[bone] = static_cast<int32_t>(bind_list.size());
            bind_list.push_back(bone);
        }
    }
    // Joints are added to the selection in bind_list order, which becomes the skin cluster's
    // influence order and the weight matrix's column order.
    for (uint16_t bone : bind_list) out.text("\tselect -add ").text(joints[bone]).line(";");

    out.text("\tnewSkinCluster \"-toSelectedBones -mi ").integer(layout.maximum_influence);
    out.line(" -omi true -dr 5.0 -rui false\";");
    out.text("\tstring $clu = findRelatedSkinCluster(\"KelvorMesh_").text(hash).put('_').integer(index).line("\");");

    const size_t nb = bind_list.size();
    // With fewer than two joints, neither the weight matrix nor the setAttr loop is written.
    if (nb >= 2) {
        // Writes a MEL matrix literal with rows separated by ';' and columns by ','; for two
        // vertices and two joints the text is <<a,b;c,d>>.
        out.text("\tmatrix $WM[").integer(v_count).text("][").integer(nb).text("] = <<");
        row.assign(nb, 0.0f);
        for (size_t i = 0; i < v_count; ++i) {
            const ConstVertexView v = vb.vertex(i);
            // The row is cleared for each vertex so earlier weights do not carry over. Slots
            // naming the same bone add together, so weights 0.3 and 0.2 on one bone give 0.5 in
            // its column.
            std::fill(row.begin(), row.end(), 0.0f);
            for (size_t j = 0; j < layout.maximum_influence; ++j) {
                const VertexWeight w = v.weight(j);
                if (w.bone < joints.size()) row[static_cast<size_t>(position[w.bone])] += w.value;
            }
            if (i != 0) out.put(';');
            for (size_t k = 0; k < nb; ++k) {
                if (k != 0) out.put(',');
                out.shortest(row[k]);
            }
        }
        out.line(">>;");
        // The emitted MEL loop copies each matrix row into that vertex's weights across all nb
        // influence indices.
        out.text("\tfor ($i = 0; $i < ").integer(v_count).text("; $i++) { setAttr($clu + \".weightList[\" + $i + \"].weights[");
        out.text(maya_index_range(nb)).text("]\")");
        for (size_t k = 0; k < nb; ++k) out.text(" $WM[$i][").integer(k).put(']');
        out.line("; }");
    }
    out.line("}");
    out.end_line();
    // Resets only the entries this call set, which restores position to all -1 for the next mesh
    // without walking all 65536 entries.
    for (uint16_t bone : bind_list) position[bone] = -1;
}

}  // namespace

// The file stem names both the scene and the bind script; an empty stem falls back to a fixed
// name.
std::string maya_scene_name(const std::filesystem::path& path) {
    std::string stem = text_output::file_stem_text(path);
    return stem.empty() ? std::string("kelvor_model") : stem;
}

// Only the low 32 bits of the 64-bit XXH3 hash are kept, printed as lowercase hex with at least
// two digits, so the text is 2 to 8 characters long: 0x5 gives "05" and 0x1a2b gives "1a2b".
// Sixteen bytes hold the longest result plus its terminator.
std::string maya_scene_hash(std::string_view scene_name) {
    const uint32_t low = static_cast<uint32_t>(XXH3_64bits(scene_name.data(), scene_name.size()));
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%02x", low);
    return std::string(text, static_cast<size_t>(n));
}

// Sanitizes the name first, then reduces it to ASCII letters, digits and '_'.
std::string maya_node_name(std::string_view name) { return restrict_to_name_chars(sanitize_identifier(name)); }

// Returns the error from creating or committing either file; the scene is complete on disk before
// the script is attempted.
Result<void, WriteError> write_maya_model(const std::filesystem::path& path, const Model& model) {
    const std::string scene = maya_scene_name(path);
    const std::string hash = maya_scene_hash(scene);
    // The quoted form is used only inside the scene file; the raw stem still names the bind
    // script.
    const std::string scene_quoted = mel_quoted(scene);
    const std::vector<Bone>& bones = model.skeleton.bones;

    NodeNames names;
    // Fixed nodes, the scene transform and each mesh's nodes are taken before any claim, so that
    // names claimed for materials and bones are checked against them.
    for (std::string_view fixed : kFixedNodes) names.take(std::string(fixed));
    names.take(scene);
    for (size_t i = 0; i < model.meshes.size(); ++i) {
        names.take("KelvorMesh_" + hash + "_" + std::to_string(i));
        names.take("MeshShape_" + std::to_string(i));
    }
    std::vector<std::string> materials;
    materials.reserve(model.materials.size());
    for (size_t k = 0; k < model.materials.size(); ++k)
        materials.push_back(names.claim(maya_node_name(model.materials[k].name), "kelvor_material_", k,
                                        {"SG", "MI", "P2DT", "FILE"}));
    std::vector<std::string> joints;
    joints.reserve(bones.size());
    for (size_t b = 0; b < bones.size(); ++b) {
        // An unnamed bone passes an empty base together with the kelvor_bone_ prefix and its
        // index.
        std::string base = bones[b].name ? maya_node_name(*bones[b].name) : std::string();
        joints.push_back(names.claim(std::move(base), "kelvor_bone_", b, {}));
    }

    auto scene_file = TextFile::create(text_output::with_extension(path, "ma"));
    if (!scene_file) return err(scene_file.error());
    TextFile& out = *scene_file;
    out.text(kPreamble);
    out.text("createNode transform -n \"").text(scene_quoted).line("\";");
    out.line("\tsetAttr \".ove\" yes;");
    // Meshes are written before materials, since the shading-group connections further down name
    // their shapes.
    for (size_t i = 0; i < model.meshes.size(); ++i) write_mesh(out, model.meshes[i], i, hash, scene_quoted);

    std::vector<std::optional<std::string>> texture_paths(model.materials.size());
    for (size_t k = 0; k < model.materials.size(); ++k) {
        if (const MaterialTextureRef* t = text_output::main_texture(model.materials[k])) {
            // Backslashes in the texture path become '/', and then the path is quoted, so a\b.png
            // is written as a/b.png.
            std::string p = t->file_name;
            for (char& c : p)
                if (c == '\\') c = '/';
            texture_paths[k] = mel_quoted(p);
        }
        write_material_nodes(out, materials[k], texture_paths[k] ? &*texture_paths[k] : nullptr);
    }
    // Connections come only after every material's nodes have been created.
    for (size_t k = 0; k < model.materials.size(); ++k)
        write_material_connections(out, materials[k], k, texture_paths[k].has_value());
    for (size_t i = 0; i < model.meshes.size(); ++i) {
        const Mesh& mesh = model.meshes[i];
        // A mesh is tied to a shading group only if it has UVs and a material index inside the
        // list; other meshes are left unassigned.
        if (mesh.vertices.uv_layers == 0 || !mesh.material || *mesh.material >= model.materials.size()) continue;
        out.text("connectAttr \"MeshShape_").integer(i).text(".iog\" \"").text(materials[*mesh.material]);
        out.line("SG.dsm\" -na;");
    }
    if (!bones.empty()) write_joints(out, bones, joints);
    // A model without bones stops here, after the scene is committed, and writes no script.
    KELVOR_TRY(out.commit());
    if (bones.empty()) return {};

    // The bind script goes beside the scene once the scene is complete.
    auto script_file = TextFile::create(path.parent_path() / std::filesystem::path(scene + "_BIND.mel"));
    if (!script_file) return err(script_file.error());
    TextFile& mel = *script_file;
    mel.line("/*");
    mel.line("* Autodesk Maya Bind Script");
    mel.line("* Exported by KelvorLib");
    mel.line("*/");
    mel.end_line();
    // Sized 1<<16 = 65536 so every uint16_t bone index fits. It is shared, together with bind_list
    // and row, across all meshes, and each bind procedure returns it to all -1.
    std::vector<int32_t> position(size_t{1} << 16, -1);
    std::vector<uint16_t> bind_list;
    std::vector<float> row;
    for (size_t i = 0; i < model.meshes.size(); ++i)
        write_bind_procedure(mel, model.meshes[i], i, hash, joints, position, bind_list, row);
    mel.line("global proc RunAdvancedScript()");
    mel.line("{");
    for (size_t i = 0; i < model.meshes.size(); ++i)
        mel.text("\tcatch(KelvorMesh_").text(hash).put('_').integer(i).line("_BindFunc());");
    mel.text(kBindTail);
    return mel.commit();
}

}  // namespace kelvor
