/*
 * Exports a Model as a text SMD file with three parts. The nodes section lists each bone with its
 * parent index, and the skeleton section gives each bone's local position and Euler rotation at
 * time 0. One triangles section per mesh follows, where each triangle repeats the mesh's material
 * name and then has three vertex lines carrying position, normal, UV and bone weights. When the
 * model has no bones, a single root bone is written in both bone sections so that the bone 0 named
 * by every vertex line exists.
 */
#include "kelvor/model/model_file_type_smd.hpp"

#include <string>

#include "kelvor/math/math.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "text_output.hpp"

namespace kelvor {

using text_output::TextFile;

namespace {

// Characters that would end the quoted name or that the format's readers reject
// (a NUL, which they loop on, is replaced in every text file by TextFile).
std::string smd_bone_name(const std::optional<std::string>& name, size_t index) {
    std::string out = text_output::bone_name_or_default(name, index);
    for (char& ch : out) {
        switch (ch) {
            case '\n': case '\r': case '"': case '*': case '/': case ':':
            case '<': case '>': case '?': case '\\': case '|': ch = '_'; break;
            default: break;
        }
    }
    return out;
}

void write_smd(TextFile& out, const Model& model) {
    out.line("version 1");
    out.line("// Exported by KelvorLib");
    out.line("// Please credit Brennic for use of this asset!");
    out.line("nodes");
    const std::vector<Bone>& bones = model.skeleton.bones;
    // Every vertex line names bone 0 as its parent, so a model without bones
    // gets one root bone at rest.
    const bool synthetic_root = bones.empty();
    if (synthetic_root) {
        out.text("0 \"").text(smd_bone_name(std::nullopt, 0)).line("\" -1");
    }
    for (size_t i = 0; i < bones.size(); ++i)
        out.integer(i).text(" \"").text(smd_bone_name(bones[i].name, i)).text("\" ").integer(bones[i].parent).end_line();
    out.line("end");
    out.line("skeleton");
    out.line("time 0");
    if (synthetic_root) out.line("0 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000");
    for (size_t i = 0; i < bones.size(); ++i) {
        const Vector3 p = bones[i].local_position;
        // Rotations are stored as quaternions and are passed through quaternion_to_euler before
        // being written.
        const Vector3 r = quaternion_to_euler(bones[i].local_rotation);
        out.integer(i).put(' ').fixed(p.x).put(' ').fixed(p.y).put(' ').fixed(p.z);
        out.put(' ').fixed(r.x).put(' ').fixed(r.y).put(' ').fixed(r.z).end_line();
    }
    out.line("end");

    text_output::VertexWeightList weights;
    for (const Mesh& mesh : model.meshes) {
        out.line("triangles");
        // An absent or out-of-range material index falls back to default_material. The name is
        // computed once per mesh and repeated before every triangle.
        const std::string material = mesh.material && *mesh.material < model.materials.size()
                                         ? sanitize_alnum(model.materials[*mesh.material].name)
                                         : std::string("default_material");
        const VertexBuffer& vb = mesh.vertices;
        const bool has_uv = vb.uv_layers > 0;
        for (const Face& f : mesh.faces) {
            out.line(material);
            // Corners are written in reverse order, i2 i1 i0, which flips the stored winding as
            // the OBJ exporter does.
            for (uint32_t i : {f.i2, f.i1, f.i0}) {
                const ConstVertexView v = vb.vertex(i);
                const Vector3 p = v.position();
                const Vector3 n = v.normal();
                const Vector2 uv = has_uv ? v.uv(0) : Vector2{};
                out.text("0 ").fixed(p.x).put(' ').fixed(p.y).put(' ').fixed(p.z);
                out.put(' ').fixed(n.x).put(' ').fixed(n.y).put(' ').fixed(n.z);
                // V is flipped, so a mesh without UVs writes 0 and 1 for every vertex.
                out.put(' ').fixed(uv.x).put(' ').fixed(1.0f - uv.y);
                // The number of weight pairs comes before the pairs themselves. Each entries list
                // is fully written before the next collect call on the shared list.
                const auto entries = weights.collect(vb, i);
                out.put(' ').integer(entries.size());
                for (const text_output::BoneWeight& e : entries) out.put(' ').integer(e.bone).put(' ').fixed(e.weight);
                out.end_line();
            }
        }
        out.line("end");
    }
}

}  // namespace

Result<void, WriteError> write_smd_model(const std::filesystem::path& path, const Model& model) {
    auto file = TextFile::create(text_output::with_extension(path, "smd"));
    if (!file) return err(file.error());
    write_smd(*file, model);
    return file->commit();
}

}  // namespace kelvor
