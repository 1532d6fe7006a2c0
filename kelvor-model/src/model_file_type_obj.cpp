/*
 * Exports a Model as a Wavefront OBJ file plus a companion MTL file built from the same path.
 * write_obj writes every position, then every texture coordinate, then every normal, one per face
 * corner across all meshes. It then writes one group per mesh, whose faces index those lists
 * through running counters. write_mtl writes one block per material, with fixed colour lines and
 * one map line per distinct key.
 */
#include "kelvor/model/model_file_type_obj.hpp"

#include <string>

#include "kelvor/utils/sanitize.hpp"
#include "text_output.hpp"

namespace kelvor {

using text_output::TextFile;

namespace {

// Maps a texture usage to the MTL statement for its map. Albedo and Diffuse share a key, as do
// Gloss and Roughness, so write_mtl keeps only the first such texture of a material. Unlisted
// usages get map_Unk.
std::string_view mtl_key(MaterialTextureUsage usage) {
    switch (usage) {
        case MaterialTextureUsage::Albedo:
        case MaterialTextureUsage::Diffuse: return "map_Kd";
        case MaterialTextureUsage::Specular: return "map_Ks";
        case MaterialTextureUsage::Normal: return "norm";
        case MaterialTextureUsage::Emissive: return "map_Ke";
        case MaterialTextureUsage::EmissiveMask: return "emask";
        case MaterialTextureUsage::EmissiveStrength: return "estrength";
        case MaterialTextureUsage::Gloss:
        case MaterialTextureUsage::Roughness: return "map_Pr";
        case MaterialTextureUsage::AmbientOcclusion: return "map_RMA";
        case MaterialTextureUsage::Anisotropy: return "aniso";
        case MaterialTextureUsage::Cavity: return "detail";
        case MaterialTextureUsage::Metalness: return "map_Pm";
        default: return "map_Unk";
    }
}

void write_vector3_line(TextFile& out, std::string_view head, Vector3 v) {
    out.text(head).fixed(v.x).put(' ').fixed(v.y).put(' ').fixed(v.z).end_line();
}

void write_obj(TextFile& out, const Model& model, std::string_view stem) {
    out.line("# Exported by KelvorLib");
    out.line("# Please credit Brennic for use of this asset!");
    out.end_line();
    // The mtllib entry names the bare stem, so it refers to the .mtl file that write_obj_model
    // creates from the same path.
    out.text("mtllib ").text(stem).line(".mtl");
    out.end_line();

    // Every face corner gets its own position, texture coordinate and normal.
    for (const Mesh& mesh : model.meshes) {
        const VertexBuffer& vb = mesh.vertices;
        for (const Face& f : mesh.faces)
            for (uint32_t i : {f.i0, f.i1, f.i2}) write_vector3_line(out, "v ", vb.vertex(i).position());
    }
    for (const Mesh& mesh : model.meshes) {
        const VertexBuffer& vb = mesh.vertices;
        // Meshes without UV layers write no vt lines. Their faces leave the texture index empty,
        // so the t counter skips them.
        if (vb.uv_layers == 0) continue;
        for (const Face& f : mesh.faces)
            for (uint32_t i : {f.i0, f.i1, f.i2}) {
                const Vector2 uv = vb.vertex(i).uv(0);
                // V is flipped: a stored uv of (0.25, 0.75) is written as vt 0.25 0.25.
                out.text("vt ").fixed(uv.x).put(' ').fixed(1.0f - uv.y).end_line();
            }
    }
    for (const Mesh& mesh : model.meshes) {
        const VertexBuffer& vb = mesh.vertices;
        for (const Face& f : mesh.faces)
            for (uint32_t i : {f.i0, f.i1, f.i2}) write_vector3_line(out, "vn ", vb.vertex(i).normal());
    }

    // OBJ indices are 1-based and global across meshes. c counts corners and also indexes the
    // normals, since both lists hold one entry per corner. t counts only the corners of meshes
    // with UVs, matching the vt lines.
    uint64_t c = 1;
    uint64_t t = 1;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const Mesh& mesh = model.meshes[m];
        out.text("g ");
        if (mesh.name)
            out.line(sanitize_alnum(*mesh.name));
        else
            out.text("KelvorMesh").integer(m).end_line();
        out.text("usemtl ");
        if (mesh.material && *mesh.material < model.materials.size())
            out.line(sanitize_alnum(model.materials[*mesh.material].name));
        else
            out.line("default_material");

        const bool has_uv = mesh.vertices.uv_layers > 0;
        for (size_t face = 0; face < mesh.faces.size(); ++face) {
            // The corners in reverse order: i2, i1, i0.
            out.text("f ");
            // Example: the first face with UVs writes f 3/3/3 2/2/2 1/1/1, and without UVs the
            // middle index is empty, as in 3//3. Reversing the corners flips the stored winding.
            for (uint64_t k : {2u, 1u, 0u}) {
                out.integer(c + k).put('/');
                if (has_uv) out.integer(t + k);
                out.put('/').integer(c + k);
                if (k != 0) out.put(' ');
            }
            out.end_line();
            c += 3;
            if (has_uv) t += 3;
        }
    }
}

void write_mtl(TextFile& out, const Model& model) {
    for (const Material& material : model.materials) {
        out.text("newmtl ").line(sanitize_alnum(material.name));
        out.line("illum 4");
        out.line("Kd 0.00 0.00 0.00");
        out.line("Ka 0.00 0.00 0.00");
        out.line("Ks 0.50 0.50 0.50");
        // One line per key: the first texture that maps to it wins.
        std::string_view written[16];
        // written holds the keys already emitted for this material. It starts empty for each
        // material and is searched linearly.
        size_t written_count = 0;
        for (const MaterialTextureRef& texture : material.textures) {
            if (texture.texture_key.empty() && texture.texture_hash == 0) continue;
            const std::string_view key = mtl_key(texture.texture_usage);
            bool seen = false;
            for (size_t i = 0; i < written_count; ++i) seen = seen || written[i] == key;
            if (seen) continue;
            if (written_count < std::size(written)) written[written_count++] = key;
            // file_name is written as stored, without sanitize_alnum.
            out.text(key).put(' ').line(texture.file_name);
        }
    }
}

}  // namespace

// Both files are created before anything is written, so a creation failure returns with nothing
// written. A failed OBJ commit returns early, and the MTL is then not committed.
Result<void, WriteError> write_obj_model(const std::filesystem::path& path, const Model& model) {
    auto obj = TextFile::create(text_output::with_extension(path, "obj"));
    if (!obj) return err(obj.error());
    auto mtl = TextFile::create(text_output::with_extension(path, "mtl"));
    if (!mtl) return err(mtl.error());
    write_obj(*obj, model, text_output::file_stem_text(path));
    write_mtl(*mtl, model);
    KELVOR_TRY(obj->commit());
    return mtl->commit();
}

}  // namespace kelvor
