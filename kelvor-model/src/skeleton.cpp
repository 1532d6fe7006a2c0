#include "kelvor/model/skeleton.hpp"

#include "kelvor/model/vertex_buffer.hpp"

namespace kelvor {

void generate_world_transforms(std::vector<Bone>& bones) {
    for (Bone& bone : bones) {
        if (bone.parent < 0) {
            bone.world_position = bone.local_position;
            bone.world_rotation = bone.local_rotation;
            bone.world_scale = bone.local_scale;
            continue;
        }
        if (static_cast<size_t>(bone.parent) >= bones.size()) model_invariant_broken("bone parent out of range");
        const Bone& parent = bones[static_cast<size_t>(bone.parent)];
        // The parent's world matrix is diag(scale)·R; the child's offset in
        // world space is that 3x3 applied to its local position. Applying it
        // directly gives the same point as conjugating a translation by the
        // parent matrix, without inverting a matrix that may be singular.
        const Matrix4x4 rotation = quaternion_to_matrix(parent.world_rotation);
        const Vector3 rotated = transform_direction(rotation, bone.local_position);
        const Vector3 offset{rotated.x * parent.world_scale.x, rotated.y * parent.world_scale.y,
                             rotated.z * parent.world_scale.z};
        bone.world_position = parent.world_position + offset;
        bone.world_rotation = quaternion_multiply(parent.world_rotation, bone.local_rotation);
        bone.world_scale = {parent.world_scale.x * bone.local_scale.x, parent.world_scale.y * bone.local_scale.y,
                            parent.world_scale.z * bone.local_scale.z};
    }
}

}  // namespace kelvor
