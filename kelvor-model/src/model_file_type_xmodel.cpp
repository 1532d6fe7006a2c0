/*
 * Exports a Model as an xmodel_export text file in one pass, in this order: bones, a flat vertex
 * list with positions and bone weights, faces, objects (one per mesh) and materials. Each face
 * corner refers to the vertex list and adds its own normal, colour and UVs. Vertex numbers are
 * global: each mesh's vertices follow those of the meshes before it, and faces add the same
 * running base to their local indices. The object and material numbers in TRI lines match the
 * OBJECT and MATERIAL records written after them. This includes one extra default material when
 * any mesh has none.
 */
#include "kelvor/model/model_file_type_xmodel.hpp"

#include <algorithm>
#include <string>

#include "kelvor/math/math.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "text_output.hpp"

namespace kelvor {

using text_output::TextFile;

namespace {

void write_triple(TextFile& out, std::string_view head, float a, float b, float c) {
    out.text(head).fixed(a).text(", ").fixed(b).text(", ").fixed(c).end_line();
}

// `texture` is the main texture's file name, or nothing. A '"' in it would
// end the quoted field early, so it is written as '_'.
void write_material(TextFile& out, size_t index, std::string_view name, const std::string* texture) {
    out.text("MATERIAL ").integer(index).text(" \"").text(name).text("\" \"Phong\" \"");
    if (texture) {
        out.text("color:");
        // The name is split at each quote: for a"b it writes a, then _, then b. find returns npos
        // when no quote remains, and clamping that to size makes the last piece end the loop.
        for (size_t start = 0; start < texture->size();) {
            const size_t quote = std::min(texture->find('"', start), texture->size());
            out.text(std::string_view(*texture).substr(start, quote - start));
            if (quote < texture->size()) out.put('_');
            start = quote + 1;
        }
    }
    // Without a texture the field stays empty, giving "Phong" "".
    out.line("\"");
    out.line("COLOR 0.000000 0.000000 0.000000 1.000000");
    out.line("TRANSPARENCY 0.000000 0.000000 0.000000 1.000000");
    out.line("AMBIENTCOLOR 1.000000 1.000000 1.000000 1.000000");
    out.line("INCANDESCENCE 0.000000 0.000000 0.000000 1.000000");
    out.line("COEFFS 0.800000 0.000000");
    out.line("GLOW 0.000000 0");
    out.line("REFRACTIVE 6 1.000000");
    out.line("SPECULARCOLOR 0.500000 0.500000 0.500000 1.000000");
    out.line("REFLECTIVECOLOR 0.000000 0.000000 0.000000 1.000000");
    out.line("REFLECTIVE 1 0.500000");
    out.line("BLINN -1.000000 -1.000000");
    out.line("PHONG 20.000000");
}

void write_xmodel(TextFile& out, const Model& model) {
    out.line("// Exported by KelvorLib");
    out.line("// Please credit Brennic for use of this asset!");
    out.line("MODEL");
    out.line("VERSION 6");

    // Vertices name their bones, so a model without bones gets one root bone
    // at rest.
    std::vector<Bone> root;
    // root is filled only when the model has no bones. bones refers either to it or to the model's
    // own list, so the later loops need not tell the two cases apart.
    if (model.skeleton.bones.empty()) root.emplace_back();
    const std::vector<Bone>& bones = model.skeleton.bones.empty() ? root : model.skeleton.bones;

    out.text("NUMBONES ").integer(bones.size()).end_line();
    for (size_t i = 0; i < bones.size(); ++i) {
        out.text("BONE ").integer(i).put(' ').integer(bones[i].parent).text(" \"");
        out.text(sanitize_alnum(text_output::bone_name_or_default(bones[i].name, i))).line("\"");
    }
    out.end_line();
    for (size_t i = 0; i < bones.size(); ++i) {
        const Bone& bone = bones[i];
        out.text("BONE ").integer(i).end_line();
        // OFFSET uses the world-space position, unlike the SMD exporter's local one, while SCALE
        // uses the local scale.
        write_triple(out, "OFFSET ", bone.world_position.x, bone.world_position.y, bone.world_position.z);
        write_triple(out, "SCALE ", bone.local_scale.x, bone.local_scale.y, bone.local_scale.z);
        const Matrix4x4 r = quaternion_to_matrix(bone.world_rotation);
        // X, Y and Z are elements 0-2, 4-6 and 8-10 of the 4x4 matrix, which is its upper-left 3x3
        // block read in storage order.
        write_triple(out, "X ", r.m[0], r.m[1], r.m[2]);
        write_triple(out, "Y ", r.m[4], r.m[5], r.m[6]);
        write_triple(out, "Z ", r.m[8], r.m[9], r.m[10]);
        out.end_line();
    }

    const size_t total = total_vertex_count(model.meshes);
    // Above 65535 vertices the 32-bit record names are used for the count and for every vertex
    // reference, including those inside faces.
    const bool wide = total > 65535;
    const std::string_view vert = wide ? "VERT32 " : "VERT ";
    out.text(wide ? "NUMVERTS32 " : "NUMVERTS ").integer(total).end_line();
    text_output::VertexWeightList weights;
    uint64_t g = 0;
    for (const Mesh& mesh : model.meshes) {
        const VertexBuffer& vb = mesh.vertices;
        const size_t count = vb.vertex_count();
        // g numbers vertices across all meshes, one per buffer entry rather than one per face
        // corner as in OBJ.
        for (size_t i = 0; i < count; ++i, ++g) {
            out.text(vert).integer(g).end_line();
            const Vector3 p = vb.vertex(i).position();
            write_triple(out, "OFFSET ", p.x, p.y, p.z);
            const auto entries = weights.collect(vb, i);
            out.text("BONES ").integer(entries.size()).end_line();
            for (const text_output::BoneWeight& e : entries)
                out.text("BONE ").integer(e.bone).put(' ').fixed(e.weight).end_line();
        }
    }

    uint64_t faces = 0;
    bool any_without_material = false;
    for (const Mesh& mesh : model.meshes) {
        faces += mesh.faces.size();
        any_without_material = any_without_material || !mesh.material;
    }
    out.text("NUMFACES ").integer(faces).end_line();
    // base advances by each mesh's vertex_count just as g did, so base + i names the VERT record
    // written earlier for that vertex.
    uint64_t base = 0;
    for (size_t o = 0; o < model.meshes.size(); ++o) {
        const Mesh& mesh = model.meshes[o];
        const VertexBuffer& vb = mesh.vertices;
        // The mesh's own index, also one past the list (an invalid model);
        // a mesh without one uses the default material after the list.
        const size_t k = mesh.material ? *mesh.material : model.materials.size();
        const size_t layers = vb.uv_layers > 0 ? vb.uv_layers : 1;
        for (const Face& f : mesh.faces) {
            // TRI16 is used once the object index exceeds 255. The mesh index o is the object
            // number and matches the OBJECT records below.
            out.text(o > 255 ? "TRI16 " : "TRI ").integer(o).put(' ').integer(k).line(" 0 0");
            // i2, i0, i1: a rotation of the stored order, same winding.
            for (uint32_t i : {f.i2, f.i0, f.i1}) {
                const ConstVertexView v = vb.vertex(i);
                out.text(vert).integer(base + i).end_line();
                const Vector3 n = v.normal();
                out.text("NORMAL ").fixed(n.x).put(' ').fixed(n.y).put(' ').fixed(n.z).end_line();
                out.text("COLOR ");
                if (vb.colors > 0) {
                    const VertexColor c = v.color(0);
                    // 8-bit channels are scaled to 0..1, so 255 gives 1 and 128 about 0.502.
                    // Without colours, opaque white is written.
                    out.fixed(c.r / 255.0f).put(' ').fixed(c.g / 255.0f).put(' ').fixed(c.b / 255.0f);
                    out.put(' ').fixed(c.a / 255.0f).end_line();
                } else {
                    out.line("1.000000 1.000000 1.000000 1.000000");
                }
                // Every UV layer is written, unflipped unlike in OBJ and SMD. A mesh without
                // layers still reports one layer at 0 0.
                out.text("UV ").integer(layers);
                for (size_t l = 0; l < layers; ++l) {
                    const Vector2 uv = vb.uv_layers > 0 ? v.uv(l) : Vector2{};
                    out.put(' ').fixed(uv.x).put(' ').fixed(uv.y);
                }
                out.end_line();
            }
        }
        base += vb.vertex_count();
    }

    out.text("NUMOBJECTS ").integer(model.meshes.size()).end_line();
    for (size_t o = 0; o < model.meshes.size(); ++o) {
        const Mesh& mesh = model.meshes[o];
        out.text("OBJECT ").integer(o).text(" \"");
        if (mesh.name)
            out.text(sanitize_alnum(*mesh.name));
        else
            out.text("KelvorMesh").integer(o);
        out.line("\"");
    }

    // The extra material is counted only when some mesh has no material index, which matches the k
    // given to such meshes.
    out.text("NUMMATERIALS ").integer(model.materials.size() + (any_without_material ? 1 : 0)).end_line();
    for (size_t i = 0; i < model.materials.size(); ++i) {
        const Material& material = model.materials[i];
        const MaterialTextureRef* t = text_output::main_texture(material);
        // Longer texture paths do not fit the format's material record.
        const std::string* texture = t && t->file_name.size() <= 121 ? &t->file_name : nullptr;
        write_material(out, i, sanitize_alnum(material.name), texture);
    }
    if (any_without_material) write_material(out, model.materials.size(), "default_material", nullptr);
}

}  // namespace

Result<void, WriteError> write_xmodel_model(const std::filesystem::path& path, const Model& model) {
    auto file = TextFile::create(text_output::with_extension(path, "xmodel_export"));
    if (!file) return err(file.error());
    write_xmodel(*file, model);
    return file->commit();
}

}  // namespace kelvor
