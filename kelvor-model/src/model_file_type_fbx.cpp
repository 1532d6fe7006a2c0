#include "kelvor/model/model_file_type_fbx.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvor/utils/sanitize.hpp"
#include "kelvor/utils/utf8.hpp"
#include "array_elements.hpp"
#include "node_names.hpp"

namespace kelvor {

namespace {

constexpr float kDegreesPerRadian = 57.29578f;

std::string decimal(uint64_t n) { return std::to_string(n); }

std::string mesh_name(size_t m) { return "KelvorMesh" + decimal(m); }

FbxNode& add_object(FbxNode& objects, std::string_view kind, std::string_view name, std::string_view class_word,
                    std::string_view sub_type, int64_t& id) {
    FbxNode& node = add_fbx_child(objects, kind);
    id = add_fbx_object(node);
    add_fbx_string(node, fbx_object_name(name, class_word));
    add_fbx_string(node, sub_type);
    return node;
}

// An object record of a run, whose id was drawn when the run was built.
FbxNode make_object(std::string_view kind, int64_t id, std::string_view name, std::string_view class_word,
                    std::string_view sub_type) {
    FbxNode node = make_fbx_node(kind);
    add_fbx_long(node, id);
    add_fbx_string(node, fbx_object_name(name, class_word));
    add_fbx_string(node, sub_type);
    return node;
}

void connect(FbxDocument& document, int64_t child, int64_t parent) {
    add_fbx_connection(document.connections(), FbxValue::long_int(child), FbxValue::long_int(parent));
}

void add_int_child(FbxNode& parent, std::string_view name, int32_t value) {
    add_fbx_int(add_fbx_child(parent, name), value);
}

void add_string_child(FbxNode& parent, std::string_view name, std::string_view text) {
    add_fbx_string(add_fbx_child(parent, name), text);
}

void add_vector_row(FbxNode& properties, std::string_view name, std::string_view type, std::string_view label,
                    std::string_view flags, Vector3 v) {
    FbxNode& row = add_fbx_property_row(properties, name, type, label, flags);
    add_fbx_double(row, v.x);
    add_fbx_double(row, v.y);
    add_fbx_double(row, v.z);
}

void add_matrix(FbxNode& parent, std::string_view name, const FbxMatrix& matrix) {
    add_fbx_double_array(add_fbx_child(parent, name), matrix);
}

// The large arrays are streamed: their sources read the model while the file
// is written, so the document holds no copy of them. The model outlives the
// document (write_fbx_model writes it before returning).

inline uint8_t* put_f64(uint8_t* out, double v) {
    std::memcpy(out, &v, 8);
    return out + 8;
}

inline uint8_t* put_i32(uint8_t* out, int32_t v) {
    std::memcpy(out, &v, 4);
    return out + 4;
}

// A 'd' array child of `per` x `items` doubles, value(item, component) each.
template <class Value>
void add_double_array_child(FbxNode& parent, std::string_view name, uint64_t items, size_t per, Value value) {
    add_fbx_streamed_array(add_fbx_child(parent, name), 'd', items * per,
                           [per, value](uint64_t first, size_t count, uint8_t* out) {
                               for_components(first, count, per, [&](uint64_t item, size_t component) {
                                   out = put_f64(out, value(item, component));
                               });
                           });
}

// ---- Node matrices ----------------------------------------------------------
//
// Readers place every node by composing the properties written for it
// (Lcl Translation, Lcl Rotation as X, Y, Z Euler angles in degrees, Lcl
// Scaling) under its parent's global matrix, in double precision. The bind
// matrices must be exactly those globals, or a skinned mesh moves at rest:
// with non-uniform scales the bone's own world matrix (scale applied after
// the rotation) is not what the chain gives.

FbxMatrix fbx_identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// a·b of column-major matrices.
FbxMatrix multiply(const FbxMatrix& a, const FbxMatrix& b) {
    FbxMatrix out{};
    for (size_t c = 0; c < 4; ++c)
        for (size_t r = 0; r < 4; ++r) {
            double sum = 0;
            for (size_t k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = sum;
        }
    return out;
}

// The inverse of an affine matrix (last row 0, 0, 0, 1): the 3x3 adjugate
// over the determinant, then the translation moved back. A singular matrix
// (a zero scale) gives non-finite elements, as the float inverse does.
FbxMatrix affine_inverse(const FbxMatrix& a) {
    auto at = [&](size_t r, size_t c) { return a[4 * c + r]; };
    FbxMatrix out = fbx_identity();
    double cof[3][3];
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c) {
            const size_t r0 = (r + 1) % 3, r1 = (r + 2) % 3, c0 = (c + 1) % 3, c1 = (c + 2) % 3;
            cof[r][c] = at(r0, c0) * at(r1, c1) - at(r0, c1) * at(r1, c0);
        }
    const double det = at(0, 0) * cof[0][0] + at(0, 1) * cof[0][1] + at(0, 2) * cof[0][2];
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c) out[4 * c + r] = cof[c][r] / det;  // adjugate = transposed cofactors
    for (size_t r = 0; r < 3; ++r)
        out[12 + r] = -(out[r] * a[12] + out[4 + r] * a[13] + out[8 + r] * a[14]);
    return out;
}

// The Euler angles written for a rotation, in degrees (f32, as stored).
Vector3 written_rotation_degrees(Quaternion rotation) {
    const Vector3 euler = quaternion_to_euler(rotation);
    return {euler.x * kDegreesPerRadian, euler.y * kDegreesPerRadian, euler.z * kDegreesPerRadian};
}

// T·Rz·Ry·Rx·S of the values written for a bone.
FbxMatrix written_local_matrix(const Bone& bone) {
    const Vector3 degrees = written_rotation_degrees(bone.local_rotation);
    constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
    auto axis_rotation = [&](float angle, size_t axis) {
        const double a = static_cast<double>(angle) * kRadiansPerDegree;
        const double c = std::cos(a), s = std::sin(a);
        const size_t i = (axis + 1) % 3, j = (axis + 2) % 3;  // the plane turned: i towards j
        FbxMatrix m = fbx_identity();
        m[4 * i + i] = c;
        m[4 * i + j] = s;
        m[4 * j + i] = -s;
        m[4 * j + j] = c;
        return m;
    };
    FbxMatrix m = multiply(axis_rotation(degrees.z, 2), multiply(axis_rotation(degrees.y, 1), axis_rotation(degrees.x, 0)));
    const double scale[3] = {bone.local_scale.x, bone.local_scale.y, bone.local_scale.z};
    for (size_t c = 0; c < 3; ++c)
        for (size_t r = 0; r < 3; ++r) m[4 * c + r] *= scale[c];
    m[12] = bone.local_position.x;
    m[13] = bone.local_position.y;
    m[14] = bone.local_position.z;
    return m;
}

// Whether bone i hangs under its parent in the written tree: parents come
// before their children, so a parent that is not an earlier bone (a later or
// missing one) leaves the bone under "Joints".
bool has_written_parent(const Bone& bone, size_t i) { return bone.parent >= 0 && static_cast<size_t>(bone.parent) < i; }

// ---- Skeleton ---------------------------------------------------------------

std::string bone_name(const Bone& bone) { return bone.name ? sanitize_identifier(*bone.name) : std::string(); }

void add_bone_properties(FbxNode& properties, const Bone& bone) {
    add_fbx_int(add_fbx_property_row(properties, "RotationActive", "bool", "", ""), 1);
    add_fbx_int(add_fbx_property_row(properties, "InheritType", "enum", "", ""), 1);
    add_vector_row(properties, "ScalingMax", "Vector3D", "Vector", "", {0, 0, 0});
    add_fbx_int(add_fbx_property_row(properties, "DefaultAttributeIndex", "int", "Integer", ""), 0);
    add_vector_row(properties, "Lcl Translation", "Lcl Translation", "", "A", bone.local_position);
    add_vector_row(properties, "Lcl Rotation", "Lcl Rotation", "", "A", written_rotation_degrees(bone.local_rotation));
    add_vector_row(properties, "Lcl Scaling", "Lcl Scaling", "", "A", bone.local_scale);
    add_fbx_int(add_fbx_property_row(properties, "lockInfluenceWeights", "Bool", "", "A+U"), 0);
}

// What the records of the bones are made from, shared by the runs that make
// them while the file is written: a skeleton of tens of thousands of bones
// then holds a name and a matrix a bone instead of a tree of records each.
// The ids are drawn in one block when the skeleton is built, in the order the
// records appear: bone i's node attribute, then its model.
struct SkeletonRecords {
    const std::vector<Bone>* bones = nullptr;
    int64_t joints = 0;    // the skeleton root's model
    int64_t first_id = 0;  // bone 0's node attribute
    std::vector<std::string> names;  // each bone model's unique name
    std::vector<FbxMatrix> globals;  // fbx_bone_global_matrices

    int64_t attribute_id(size_t i) const { return first_id + 2 * static_cast<int64_t>(i); }
    int64_t model_id(size_t i) const { return attribute_id(i) + 1; }
    int64_t parent_id(size_t i) const {
        const Bone& bone = (*bones)[i];
        return has_written_parent(bone, i) ? model_id(static_cast<size_t>(bone.parent)) : joints;
    }
};

using SharedSkeleton = std::shared_ptr<const SkeletonRecords>;

FbxNode make_bone_attribute(int64_t id) {
    FbxNode node = make_object("NodeAttribute", id, "", "NodeAttribute", "LimbNode");
    FbxNode& properties = add_fbx_child(node, "Properties70");
    add_fbx_double(add_fbx_property_row(properties, "Size", "double", "Number", ""), 33.333333333333336);
    add_string_child(node, "TypeFlags", "Skeleton");
    return node;
}

FbxNode make_bone_model(const SkeletonRecords& skeleton, size_t i) {
    FbxNode node = make_object("Model", skeleton.model_id(i), skeleton.names[i], "Model", "LimbNode");
    add_int_child(node, "Version", 232);
    add_bone_properties(add_fbx_child(node, "Properties70"), (*skeleton.bones)[i]);
    return node;
}

// The skeleton root "Joints" and, made while writing, every bone's node
// attribute and model (objects) and their two connections: the attribute to
// its model, the model to its parent's (or to "Joints").
SharedSkeleton add_skeleton(FbxDocument& document, const Skeleton& skeleton, int64_t root_node, NodeNames& names) {
    auto records = std::make_shared<SkeletonRecords>();
    records->bones = &skeleton.bones;
    if (skeleton.bones.empty()) return records;
    FbxNode& objects = document.objects();

    add_null_model_properties(add_object(objects, "Model", "Joints", "Model", "Null", records->joints));
    connect(document, records->joints, root_node);

    const size_t count = skeleton.bones.size();
    records->first_id = draw_fbx_object_ids(objects, 2 * uint64_t{count});
    records->names.reserve(count);
    for (size_t i = 0; i < count; ++i)
        records->names.push_back(names.claim(bone_name(skeleton.bones[i]), "kelvor_bone_", i, {}));
    records->globals = fbx_bone_global_matrices(skeleton.bones);

    const SharedSkeleton shared = records;
    add_fbx_node_run(objects, 2 * uint64_t{count}, [shared](uint64_t k) {
        const auto i = static_cast<size_t>(k / 2);
        return k % 2 == 0 ? make_bone_attribute(shared->attribute_id(i)) : make_bone_model(*shared, i);
    });
    add_fbx_node_run(document.connections(), 2 * uint64_t{count}, [shared](uint64_t k) {
        const auto i = static_cast<size_t>(k / 2);
        const int64_t child = k % 2 == 0 ? shared->attribute_id(i) : shared->model_id(i);
        const int64_t parent = k % 2 == 0 ? shared->model_id(i) : shared->parent_id(i);
        return make_fbx_connection(FbxValue::long_int(child), FbxValue::long_int(parent));
    });
    return records;
}

// ---- Materials --------------------------------------------------------------

const MaterialTextureRef* first_texture(const Material& material, MaterialTextureUsage usage) {
    for (const MaterialTextureRef& texture : material.textures)
        if (texture.texture_usage == usage) return &texture;
    return nullptr;
}

std::vector<int64_t> add_materials(FbxDocument& document, const std::vector<Material>& materials) {
    std::vector<int64_t> ids;
    ids.reserve(materials.size());
    for (const Material& material : materials) {
        int64_t id = 0;
        FbxNode& node =
            add_object(document.objects(), "Material", sanitize_identifier(material.name), "Material", "", id);
        add_int_child(node, "Version", 102);
        add_string_child(node, "ShadingModel", "Lambert");
        add_int_child(node, "MultiLayer", 0);
        ids.push_back(id);

        const MaterialTextureRef* diffuse = first_texture(material, MaterialTextureUsage::Albedo);
        if (!diffuse) diffuse = first_texture(material, MaterialTextureUsage::Diffuse);
        if (diffuse) add_fbx_texture(document, diffuse->file_name, id, "DiffuseColor");
        if (const MaterialTextureRef* normal = first_texture(material, MaterialTextureUsage::Normal))
            add_fbx_texture(document, normal->file_name, id, "NormalMap");
    }
    return ids;
}

// ---- Meshes -----------------------------------------------------------------

float load_f32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

void add_layer_element_header(FbxNode& element, std::string_view name_value, bool name_first,
                              std::string_view mapping, std::string_view reference) {
    if (name_first) {
        add_string_child(element, "Name", name_value);
        add_int_child(element, "Version", 101);
    } else {
        add_int_child(element, "Version", 101);
        add_string_child(element, "Name", name_value);
    }
    add_string_child(element, "MappingInformationType", mapping);
    add_string_child(element, "ReferenceInformationType", reference);
}

void add_layer_entry(FbxNode& layer, std::string_view type, int32_t index) {
    FbxNode& entry = add_fbx_child(layer, "LayerElement");
    add_string_child(entry, "Type", type);
    add_int_child(entry, "TypedIndex", index);
}

void add_mesh_model(FbxNode& objects, size_t m, int64_t& id) {
    FbxNode& node = add_object(objects, "Model", mesh_name(m), "Model", "Mesh", id);
    add_int_child(node, "Version", 232);
    FbxNode& properties = add_fbx_child(node, "Properties70");
    add_vector_row(properties, "Lcl Rotation", "Lcl Rotation", "", "A", {0, 0, 0});
    add_fbx_int(add_fbx_property_row(properties, "DefaultAttributeIndex", "int", "Integer", ""), 0);
    add_fbx_int(add_fbx_property_row(properties, "InheritType", "enum", "", ""), 1);
    add_int_child(node, "MultiLayer", 0);
    add_int_child(node, "MultiTake", 0);
    add_fbx_bool(add_fbx_child(node, "Shading"), true);
    add_string_child(node, "Culling", "CullingOff");
}

void add_geometry(FbxNode& objects, size_t m, const Mesh& mesh, bool with_material, int64_t& id) {
    FbxNode& geometry = add_object(objects, "Geometry", mesh_name(m), "Geometry", "Mesh", id);
    const VertexBuffer& vb = mesh.vertices;
    const VertexLayout layout = vb.layout();
    const size_t stride = vb.stride();
    const size_t n = vb.vertex_count();
    const uint8_t* bytes = vb.buffer.data();

    add_fbx_child(geometry, "Properties70");
    add_int_child(geometry, "GeometryVersion", 124);

    auto add_vectors = [&](FbxNode& parent, std::string_view name, size_t offset) {
        const uint8_t* base = bytes + offset;
        add_double_array_child(parent, name, n, 3, [base, stride](uint64_t v, size_t c) -> double {
            return load_f32(base + v * stride + 4 * c);
        });
    };
    add_vectors(geometry, "Vertices", VertexLayout::kPositionOffset);

    {
        // Reversed winding; the complement of the last index ends the polygon.
        const FaceBuffer& faces = mesh.faces;
        add_fbx_streamed_array(add_fbx_child(geometry, "PolygonVertexIndex"), 'i', uint64_t{faces.size()} * 3,
                               [&faces](uint64_t first, size_t count, uint8_t* out) {
                                   for_components(first, count, 3, [&](uint64_t f, size_t corner) {
                                       const Face& face = faces[f];
                                       const uint32_t index = corner == 0 ? face.i2 : corner == 1 ? face.i1 : ~face.i0;
                                       out = put_i32(out, static_cast<int32_t>(index));
                                   });
                               });
    }

    {
        FbxNode& normals = add_fbx_child(geometry, "LayerElementNormal");
        add_fbx_int(normals, 0);
        add_layer_element_header(normals, "", false, "ByVertice", "Direct");
        add_vectors(normals, "Normals", VertexLayout::kNormalOffset);
    }

    for (size_t k = 0; k < vb.uv_layers; ++k) {
        FbxNode& uvs = add_fbx_child(geometry, "LayerElementUV");
        add_fbx_int(uvs, static_cast<int32_t>(k));
        add_layer_element_header(uvs, "map" + decimal(k + 1), true, "ByVertice", "Direct");
        const uint8_t* base = bytes + layout.uv_offset(k);
        add_double_array_child(uvs, "UV", n, 2, [base, stride](uint64_t v, size_t c) -> double {
            const double value = load_f32(base + v * stride + 4 * c);
            return c == 0 ? value : 1.0 - value;
        });
    }

    for (size_t c = 0; c < vb.colors; ++c) {
        FbxNode& colors = add_fbx_child(geometry, "LayerElementColor");
        add_fbx_int(colors, static_cast<int32_t>(c));
        add_layer_element_header(colors, "colorSet" + decimal(c), true, "ByVertice", "Direct");
        const uint8_t* base = bytes + layout.color_offset(c);
        add_double_array_child(colors, "Colors", n, 4, [base, stride](uint64_t v, size_t ch) -> double {
            return base[v * stride + ch] / 255.0;
        });
    }

    if (with_material) {
        FbxNode& material = add_fbx_child(geometry, "LayerElementMaterial");
        add_fbx_int(material, 0);
        add_layer_element_header(material, "", false, "AllSame", "IndexToDirect");
        const int32_t zero[] = {0};
        add_fbx_int_array(add_fbx_child(material, "Materials"), zero);
    }

    const size_t layers = std::max<size_t>({1, vb.uv_layers, vb.colors});
    for (size_t j = 0; j < layers; ++j) {
        FbxNode& layer = add_fbx_child(geometry, "Layer");
        const auto index = static_cast<int32_t>(j);
        add_fbx_int(layer, index);
        add_int_child(layer, "Version", 100);
        if (j == 0) {
            add_layer_entry(layer, "LayerElementNormal", 0);
            if (with_material) add_layer_entry(layer, "LayerElementMaterial", 0);
        }
        if (j < vb.uv_layers) add_layer_entry(layer, "LayerElementUV", index);
        if (j < vb.colors) add_layer_entry(layer, "LayerElementColor", index);
    }
}

// ---- Skin -------------------------------------------------------------------

// The cluster table of a mesh: for every bone, the vertices that name it in
// at least one weight slot, ascending (a bone named by several slots of one
// vertex counts once); the weights are summed again from the vertex buffer
// while the clusters are written. Slots naming a bone the skeleton does not
// have are skipped. Each bone's vertices are held as the steps from one to
// the next (the first from 0), 7 bits a byte with the top bit marking that
// more bytes follow: about one byte an entry for a mesh whose bones weight
// runs of neighbouring vertices, at most five.
struct ClusterTable {
    std::vector<uint32_t> count;  // entries of bone b
    std::vector<size_t> start;    // bytes of bone b: [start[b], start[b + 1])
    std::vector<uint8_t> bytes;

    // Reads one bone's vertices in order.
    class Reader {
    public:
        explicit Reader(const uint8_t* at = nullptr) : at_(at) {}
        uint32_t next() {
            uint32_t step = 0;
            for (int shift = 0;; shift += 7) {
                const uint8_t byte = *at_++;
                step |= static_cast<uint32_t>(byte & 0x7F) << shift;
                if (!(byte & 0x80)) break;
            }
            vertex_ += step;
            return vertex_;
        }

    private:
        const uint8_t* at_;
        uint32_t vertex_ = 0;
    };
    Reader reader(size_t bone) const { return Reader(bytes.data() + start[bone]); }
};

size_t step_size(uint32_t step) {
    size_t size = 1;
    while (step >= 0x80) {
        step >>= 7;
        ++size;
    }
    return size;
}

uint8_t* put_step(uint8_t* out, uint32_t step) {
    while (step >= 0x80) {
        *out++ = static_cast<uint8_t>(step | 0x80);
        step >>= 7;
    }
    *out++ = static_cast<uint8_t>(step);
    return out;
}

// Whether slot j of a vertex is the first of its slots naming its bone.
bool first_slot_of_bone(const uint8_t* slots, size_t j) {
    uint16_t bone;
    std::memcpy(&bone, slots + j * VertexLayout::kWeightSize, 2);
    for (size_t i = 0; i < j; ++i)
        if (std::memcmp(slots + i * VertexLayout::kWeightSize, &bone, 2) == 0) return false;
    return true;
}

ClusterTable make_cluster_table(const VertexBuffer& vb, size_t bone_count) {
    const size_t stride = vb.stride();
    const size_t n = vb.vertex_count();
    const uint8_t* weights = vb.buffer.data() + vb.layout().weight_offset(0);
    auto visit = [&](auto&& take) {
        for (size_t v = 0; v < n; ++v) {
            const uint8_t* slots = weights + v * stride;
            for (size_t j = 0; j < vb.maximum_influence; ++j) {
                uint16_t bone;
                std::memcpy(&bone, slots + j * VertexLayout::kWeightSize, 2);
                if (bone < bone_count && first_slot_of_bone(slots, j)) take(bone, static_cast<uint32_t>(v));
            }
        }
    };
    // Two passes over the slots: measure each bone's list, then write it.
    ClusterTable table;
    table.count.assign(bone_count, 0);
    table.start.assign(bone_count + 1, 0);
    std::vector<uint32_t> last(bone_count, 0);
    visit([&](uint16_t bone, uint32_t v) {
        table.start[bone + 1] += step_size(v - last[bone]);
        last[bone] = v;
        ++table.count[bone];
    });
    for (size_t b = 1; b <= bone_count; ++b) table.start[b] += table.start[b - 1];
    table.bytes.resize(table.start.back());
    std::vector<uint8_t*> at(bone_count);
    for (size_t b = 0; b < bone_count; ++b) at[b] = table.bytes.data() + table.start[b];
    std::fill(last.begin(), last.end(), 0);
    visit([&](uint16_t bone, uint32_t v) {
        at[bone] = put_step(at[bone], v - last[bone]);
        last[bone] = v;
    });
    return table;
}

// The weight of `bone` at vertex `v`: its slots' values summed in slot order.
float cluster_weight(const VertexBuffer& vb, size_t v, uint16_t bone) {
    const uint8_t* slot = vb.buffer.data() + v * vb.stride() + vb.layout().weight_offset(0);
    float sum = 0;
    bool found = false;
    for (size_t j = 0; j < vb.maximum_influence; ++j, slot += VertexLayout::kWeightSize) {
        if (std::memcmp(slot, &bone, 2) != 0) continue;
        const float value = load_f32(slot + 2);
        sum = found ? sum + value : value;
        found = true;
    }
    return sum;
}

FbxNode make_pose_node(const SkeletonRecords& skeleton, size_t b) {
    FbxNode node = make_fbx_node("PoseNode");
    add_fbx_long(add_fbx_child(node, "Node"), skeleton.model_id(b));
    add_matrix(node, "Matrix", skeleton.globals[b]);
    return node;
}

// A cluster: the bone's vertices and weights, streamed from the table and the
// vertex buffer, and its two matrices.
FbxNode make_cluster(const std::shared_ptr<const ClusterTable>& clusters, const VertexBuffer& vb,
                     const SkeletonRecords& skeleton, size_t m, size_t b, int64_t id) {
    FbxNode node = make_object("Deformer", id, mesh_name(m) + "_Bone" + decimal(b), "SubDeformer", "Cluster");
    add_int_child(node, "Version", 100);
    const uint32_t entries = clusters->count[b];
    // Each source reads the bone's list in order, keeping its place between
    // the consecutive ranges it is asked for.
    using Reader = ClusterTable::Reader;
    add_fbx_streamed_array(add_fbx_child(node, "Indexes"), 'i', entries,
                           [clusters, b, reader = Reader()](uint64_t first, size_t count, uint8_t* out) mutable {
                               if (first == 0) reader = clusters->reader(b);
                               for (size_t i = 0; i < count; ++i)
                                   out = put_i32(out, static_cast<int32_t>(reader.next()));
                           });
    const auto bone = static_cast<uint16_t>(b);
    add_fbx_streamed_array(add_fbx_child(node, "Weights"), 'd', entries,
                           [clusters, b, &vb, bone, reader = Reader()](uint64_t first, size_t count,
                                                                       uint8_t* out) mutable {
                               if (first == 0) reader = clusters->reader(b);
                               for (size_t i = 0; i < count; ++i)
                                   out = put_f64(out, cluster_weight(vb, reader.next(), bone));
                           });
    // Transform takes the mesh's global matrix into the bone's space:
    // inverse(TransformLink) · mesh global.
    add_matrix(node, "Transform", multiply(affine_inverse(skeleton.globals[b]), fbx_scene_pre_rotation()));
    add_matrix(node, "TransformLink", skeleton.globals[b]);
    return node;
}

// The skin of mesh m: its deformer, a bind pose of every clustered bone and
// its ancestors, and one cluster for every bone that weights a vertex. Pose
// nodes and clusters are made while the file is written, as the bones are.
void add_skin(FbxDocument& document, size_t m, const Mesh& mesh, int64_t mesh_model, int64_t geometry,
              const SharedSkeleton& skeleton) {
    const std::vector<Bone>& bones = *skeleton->bones;
    const VertexBuffer& vb = mesh.vertices;
    FbxNode& objects = document.objects();

    int64_t skin = 0;
    {
        FbxNode& node = add_object(objects, "Deformer", mesh_name(m), "Deformer", "Skin", skin);
        add_int_child(node, "Version", 101);
        add_fbx_double(add_fbx_child(node, "Link_DeformAcuracy"), 50.0);
    }
    connect(document, skin, geometry);

    const auto clusters = std::make_shared<const ClusterTable>(make_cluster_table(vb, bones.size()));

    // Pose bones: every clustered bone and its ancestors. The walk stops at a
    // root, at a parent outside the list or at a bone already taken, so a
    // looping chain ends too.
    std::vector<bool> in_pose(bones.size(), false);
    for (size_t b = 0; b < bones.size(); ++b) {
        if (clusters->count[b] == 0) continue;
        in_pose[b] = true;
        int32_t parent = bones[b].parent;
        while (parent >= 0 && static_cast<size_t>(parent) < bones.size() && !in_pose[static_cast<size_t>(parent)]) {
            in_pose[static_cast<size_t>(parent)] = true;
            parent = bones[static_cast<size_t>(parent)].parent;
        }
    }

    {
        std::vector<uint32_t> posed;
        for (size_t b = 0; b < bones.size(); ++b)
            if (in_pose[b]) posed.push_back(static_cast<uint32_t>(b));
        int64_t pose = 0;
        FbxNode& node = add_object(objects, "Pose", "Pose", "skinCluster" + decimal(m + 1), "BindPose", pose);
        add_string_child(node, "Type", "BindPose");
        add_int_child(node, "Version", 100);
        add_int_child(node, "NbPoseNodes", static_cast<int32_t>(posed.size() + 1));
        const uint64_t count = posed.size();
        add_fbx_node_run(node, count, [skeleton, posed = std::move(posed)](uint64_t k) {
            return make_pose_node(*skeleton, posed[static_cast<size_t>(k)]);
        });
        FbxNode& mesh_node = add_fbx_child(node, "PoseNode");
        add_fbx_long(add_fbx_child(mesh_node, "Node"), mesh_model);
        add_matrix(mesh_node, "Matrix", fbx_scene_pre_rotation());
    }

    // The clusters take consecutive ids in bone order; each connects to the
    // skin, and its bone to it.
    auto clustered = std::make_shared<std::vector<uint32_t>>();
    for (size_t b = 0; b < bones.size(); ++b)
        if (clusters->count[b] != 0) clustered->push_back(static_cast<uint32_t>(b));
    const uint64_t count = clustered->size();
    if (count == 0) return;
    const int64_t first = draw_fbx_object_ids(objects, count);
    add_fbx_node_run(objects, count, [clusters, &vb, skeleton, clustered, m, first](uint64_t k) {
        return make_cluster(clusters, vb, *skeleton, m, (*clustered)[static_cast<size_t>(k)],
                            first + static_cast<int64_t>(k));
    });
    add_fbx_node_run(document.connections(), 2 * count, [skeleton, clustered, skin, first](uint64_t k) {
        const int64_t cluster = first + static_cast<int64_t>(k / 2);
        if (k % 2 == 0) return make_fbx_connection(FbxValue::long_int(cluster), FbxValue::long_int(skin));
        const int64_t bone = skeleton->model_id((*clustered)[static_cast<size_t>(k / 2)]);
        return make_fbx_connection(FbxValue::long_int(bone), FbxValue::long_int(cluster));
    });
}

// A lower bound of the file size from the geometry arrays alone, so a model
// that cannot fit is refused before its document is built.
uint64_t geometry_bytes(const Model& model) {
    uint64_t total = 0;
    for (const Mesh& mesh : model.meshes) {
        const uint64_t n = mesh.vertices.vertex_count();
        const uint64_t doubles = n * (3 + 3 + 2 * uint64_t{mesh.vertices.uv_layers} + 4 * uint64_t{mesh.vertices.colors});
        total += 8 * doubles + 12 * uint64_t{mesh.faces.size()};
    }
    return total;
}

}  // namespace

void add_null_model_properties(FbxNode& model_node) {
    add_int_child(model_node, "Version", 232);
    FbxNode& properties = add_fbx_child(model_node, "Properties70");
    add_vector_row(properties, "PreRotation", "Vector3D", "Vector", "", {-90, 0, 0});
    add_fbx_int(add_fbx_property_row(properties, "RotationActive", "bool", "", ""), 1);
    add_fbx_int(add_fbx_property_row(properties, "InheritType", "enum", "", ""), 1);
    add_vector_row(properties, "ScalingMax", "Vector3D", "Vector", "", {0, 0, 0});
    add_fbx_int(add_fbx_property_row(properties, "DefaultAttributeIndex", "int", "Integer", ""), 0);
}

void add_fbx_texture(FbxDocument& document, std::string_view file_name, int64_t material_id,
                     std::string_view property_name) {
    const std::string stem = fbx_path_stem(file_name).value_or("not_found");
    int64_t id = 0;
    FbxNode& node = add_object(document.objects(), "Texture", stem, "Texture", "", id);
    add_string_child(node, "Type", "TextureVideoClip");
    add_int_child(node, "Version", 202);
    add_string_child(node, "TextureName", fbx_object_name(stem, "Texture"));
    FbxNode& properties = add_fbx_child(node, "Properties70");
    add_fbx_int(add_fbx_property_row(properties, "CurrentTextureBlendMode", "enum", "", ""), 0);
    add_fbx_string(add_fbx_property_row(properties, "UVSet", "KString", "", ""), "map1");
    add_fbx_int(add_fbx_property_row(properties, "UseMaterial", "bool", "", ""), 1);
    add_string_child(node, "Media", fbx_object_name(stem, "Video"));
    // Readers take a path as a C string: a NUL inside it is written as '_'.
    std::string relative(file_name);
    replace_nul(relative);
    std::string forward = relative;
    for (char& c : forward)
        if (c == '\\') c = '/';
    add_string_child(node, "FileName", forward);
    add_string_child(node, "RelativeFilename", relative);

    FbxNode& c = add_fbx_child(document.connections(), "C");
    add_fbx_string(c, "OP");
    add_fbx_long(c, id);
    add_fbx_long(c, material_id);
    add_fbx_string(c, property_name);
}

std::optional<std::string> fbx_path_stem(std::string_view path) {
    // The last component that names something: empty and "." components
    // (doubled or trailing separators) are skipped.
    std::string_view last;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
    return utf8::make_valid(last);
}

FbxMatrix fbx_scene_pre_rotation() {
    // Rotation of -90 degrees about X, column-major: y goes to -z, z to y.
    return {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
}

std::vector<FbxMatrix> fbx_bone_global_matrices(const std::vector<Bone>& bones) {
    std::vector<FbxMatrix> globals;
    globals.reserve(bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        const FbxMatrix& parent =
            has_written_parent(bones[i], i) ? globals[static_cast<size_t>(bones[i].parent)] : fbx_scene_pre_rotation();
        globals.push_back(multiply(parent, written_local_matrix(bones[i])));
    }
    return globals;
}

FbxDocument build_fbx_model_document(const Model& model, std::string_view file_stem) {
    FbxDocument document = build_fbx_document();
    const int64_t root_node = fbx_root_node_id(document);

    // Readers need every model node's name once: the fixed names are taken
    // first, a scene root or bone whose name is taken gets "_" and its index.
    NodeNames names;
    if (!model.skeleton.bones.empty()) names.take("Joints");
    for (size_t m = 0; m < model.meshes.size(); ++m) names.take(mesh_name(m));
    const std::string scene_name = names.claim(std::string(file_stem), "KelvorModel", 0, {});

    const SharedSkeleton skeleton = add_skeleton(document, model.skeleton, root_node, names);
    const std::vector<int64_t> material_ids = add_materials(document, model.materials);

    int64_t scene_root = 0;
    add_null_model_properties(add_object(document.objects(), "Model", scene_name, "Model", "Null", scene_root));
    connect(document, scene_root, root_node);

    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const Mesh& mesh = model.meshes[m];
        // A mesh that names a material gets its material layer element; the
        // connection needs the material to exist, so an index past the list
        // (an invalid model) gets the element alone.
        const bool with_material = mesh.material.has_value();
        int64_t mesh_model = 0;
        int64_t geometry = 0;
        add_mesh_model(document.objects(), m, mesh_model);
        add_geometry(document.objects(), m, mesh, with_material, geometry);
        connect(document, mesh_model, scene_root);
        connect(document, geometry, mesh_model);
        if (with_material && *mesh.material < material_ids.size())
            connect(document, material_ids[*mesh.material], mesh_model);
        if (mesh.vertices.maximum_influence > 0)
            add_skin(document, m, mesh, mesh_model, geometry, skeleton);
    }
    return document;
}

Result<void, WriteError> write_fbx_model(const Model& model, const std::filesystem::path& path) {
    const std::string stem = fbx_path_stem(path.string()).value_or("KelvorModel");
    std::filesystem::path target = path;
    target.replace_extension("fbx");

    if (geometry_bytes(model) > kFbxMaxFileSize)
        return err(WriteError::from_io(std::make_error_code(std::errc::file_too_large)));
    FbxDocument document = build_fbx_model_document(model, stem);
    auto written = write_fbx_document(document, target);
    if (!written) return err(WriteError::from_io(written.error()));
    return {};
}

}  // namespace kelvor
