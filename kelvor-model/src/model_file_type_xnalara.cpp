/*
 * Writes a model as XNALara ASCII mesh text. The output is the bone count, then each bone's name,
 * parent index and world position, then the mesh count, and for each mesh its name, uv layer
 * counts, texture lines, vertices and faces. write_xnalara_model opens a TextFile under the
 * "mesh.ascii" extension, and write_xnalara streams every line through that file's staging buffer.
 * The file reaches its target name only when commit() succeeds, and a failed create returns before
 * anything is written.
 */
#include "kelvor/model/model_file_type_xnalara.hpp"

#include <array>
#include <limits>
#include <string>

#include "kelvor/utils/sanitize.hpp"
#include "text_output.hpp"

namespace kelvor {

using text_output::TextFile;

namespace {

// The four strongest slots of a vertex, strongest first (a slot goes before
// the first entry that is strictly weaker; earlier slots win ties), scaled
// to sum 1 when they carry any weight.
std::array<text_output::BoneWeight, 4> four_weights(const ConstVertexView& v, size_t slots) {
    // Entries start as bone 0 with weight 0, and the test is strictly less-than, so a slot
    // weighing 0 or less never enters; unused entries stay {0, 0}.
    std::array<text_output::BoneWeight, 4> entries{};
    for (size_t j = 0; j < slots; ++j) {
        const VertexWeight w = v.weight(j);
        for (size_t k = 0; k < entries.size(); ++k) {
            if (entries[k].weight < w.value) {
                // Shifts the weaker entries down one place and drops the last. Example: {0.5, 0.3,
                // 0.1, 0} with a new 0.4 finds k = 1 and gives {0.5, 0.4, 0.3, 0.1}.
                for (size_t m = entries.size() - 1; m > k; --m) entries[m] = entries[m - 1];
                entries[k] = {w.bone, w.value};
                break;
            }
        }
    }
    const float sum = entries[0].weight + entries[1].weight + entries[2].weight + entries[3].weight;
    // Example: 0.6 and 0.2 sum to 0.8 and become 0.75 and 0.25. When the sum is at most epsilon,
    // as with no positive weight, the weights are left unscaled.
    if (sum > std::numeric_limits<float>::epsilon())
        for (auto& e : entries) e.weight /= sum;
    return entries;
}

void write_xnalara(TextFile& out, const Model& model) {
    const std::vector<Bone>& bones = model.skeleton.bones;
    out.integer(bones.size()).end_line();
    for (size_t i = 0; i < bones.size(); ++i) {
        out.line(sanitize_line(text_output::bone_name_or_default(bones[i].name, i)));
        // The parent index is written as stored, so a root writes its negative value.
        out.integer(bones[i].parent).end_line();
        const Vector3 p = bones[i].world_position;
        // This writes world_position, not the local one, so the bones must already hold their
        // world values.
        out.fixed(p.x).put(' ').fixed(p.y).put(' ').fixed(p.z).end_line();
    }

    out.integer(model.meshes.size()).end_line();
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const Mesh& mesh = model.meshes[m];
        const VertexBuffer& vb = mesh.vertices;
        if (mesh.name)
            out.line(sanitize_line(*mesh.name));
        else
            out.text("KelvorMesh").integer(m).end_line();
        out.integer(vb.uv_layers).end_line();
        out.integer(vb.uv_layers).end_line();

        // This fallback is kept when the mesh has no material, names one past the material list,
        // or its material has neither an Albedo nor a Diffuse texture.
        std::string_view texture = "default_material";
        if (mesh.material && *mesh.material < model.materials.size())
            if (const MaterialTextureRef* t = text_output::main_texture(model.materials[*mesh.material]))
                texture = t->file_name;
        // The same texture is listed once per uv layer together with that layer's index; a mesh
        // without uv layers lists none.
        for (size_t l = 0; l < vb.uv_layers; ++l) {
            out.line(texture);
            out.integer(l).end_line();
        }

        const size_t count = vb.vertex_count();
        out.integer(count).end_line();
        for (size_t i = 0; i < count; ++i) {
            const ConstVertexView v = vb.vertex(i);
            const Vector3 p = v.position();
            const Vector3 n = v.normal();
            out.fixed(p.x).put(' ').fixed(p.y).put(' ').fixed(p.z).end_line();
            out.fixed(n.x).put(' ').fixed(n.y).put(' ').fixed(n.z).end_line();
            // A buffer without colour channels writes opaque white for every vertex.
            const VertexColor c = vb.colors > 0 ? v.color(0) : VertexColor{255, 255, 255, 255};
            out.integer(c.r).put(' ').integer(c.g).put(' ').integer(c.b).put(' ').integer(c.a).end_line();
            for (size_t l = 0; l < vb.uv_layers; ++l) {
                const Vector2 uv = v.uv(l);
                out.fixed(uv.x).put(' ').fixed(uv.y).end_line();
            }
            // With zero influence slots, all four entries are bone 0 with weight 0.
            const auto w = four_weights(v, vb.maximum_influence);
            out.integer(w[0].bone).put(' ').integer(w[1].bone).put(' ').integer(w[2].bone).put(' ').integer(w[3].bone).end_line();
            out.fixed(w[0].weight).put(' ').fixed(w[1].weight).put(' ').fixed(w[2].weight).put(' ').fixed(w[3].weight).end_line();
        }

        out.integer(mesh.faces.size()).end_line();
        for (const Face& f : mesh.faces) out.integer(f.i0).put(' ').integer(f.i1).put(' ').integer(f.i2).end_line();
    }
}

}  // namespace

Result<void, WriteError> write_xnalara_model(const std::filesystem::path& path, const Model& model) {
    // Example: "out/model.cast" becomes "out/model.mesh.ascii", because only the last extension is
    // replaced.
    auto file = TextFile::create(text_output::with_extension(path, "mesh.ascii"));
    if (!file) return err(file.error());
    write_xnalara(*file, model);
    // The result of commit is the result of the whole write, so a flush or rename failure reaches
    // the caller.
    return file->commit();
}

}  // namespace kelvor
