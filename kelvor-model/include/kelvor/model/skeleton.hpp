#pragma once
// Bones, IK handles and constraints of a model.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvor/math/math.hpp"

namespace kelvor {

struct Bone {
    std::optional<std::string> name;
    // Position of the parent in the bone list; any negative value is a root.
    int32_t parent = -1;
    Vector3 local_position{};
    Quaternion local_rotation = Quaternion::identity();
    Vector3 local_scale{1.0f, 1.0f, 1.0f};
    Vector3 world_position{};
    Quaternion world_rotation = Quaternion::identity();
    Vector3 world_scale{1.0f, 1.0f, 1.0f};
    bool segment_scale_compensate = false;
};

struct IkHandle {
    std::optional<std::string> name;
    size_t start_bone = 0;
    size_t end_bone = 0;
    std::optional<size_t> target_bone;
    std::optional<size_t> pole_vector_bone;
    std::optional<size_t> pole_bone;
    std::optional<Vector3> target_offset;
    bool use_target_rotation = false;
};

enum class ConstraintType : uint8_t { Point = 0, Orient = 1, Scale = 2 };

// None: offset not kept; Maintain: keep the current offset; Vector and
// Rotation carry a custom offset.
struct ConstraintOffset {
    enum class Kind : uint8_t { None = 0, Maintain = 1, Vector = 2, Rotation = 3 };

    Kind kind = Kind::None;
    Vector3 vector{};
    Quaternion rotation = Quaternion::identity();

    static ConstraintOffset none() { return {}; }
    static ConstraintOffset maintain() { return {Kind::Maintain, {}, Quaternion::identity()}; }
    static ConstraintOffset from_vector(Vector3 v) { return {Kind::Vector, v, Quaternion::identity()}; }
    static ConstraintOffset from_rotation(Quaternion q) { return {Kind::Rotation, {}, q}; }
};

struct Constraint {
    std::optional<std::string> name;
    ConstraintType constraint_type = ConstraintType::Point;
    size_t constraint_bone = 0;
    size_t target_bone = 0;
    ConstraintOffset offset;
    float weight = 1.0f;
    bool skip_x = false;
    bool skip_y = false;
    bool skip_z = false;
};

struct Skeleton {
    std::vector<Bone> bones;
    std::vector<IkHandle> ik_handles;
    std::vector<Constraint> constraints;

    static Skeleton with_capacity(size_t bones) {
        Skeleton s;
        s.bones.reserve(bones);
        return s;
    }
};

// Fills world_position, world_rotation and world_scale of every bone from the
// local values, in list order: a root copies its local values; a child takes
// its parent's world values as they stand (final when the parent comes
// earlier). The world position is the parent's plus
// diag(parent world scale)·R(parent world rotation)·local position, computed
// directly, so a parent with a zero scale component does not spread NaN.
// A parent at or beyond the bone count is a broken invariant: bones read from
// a file go through validate_skeleton (model.hpp) first.
void generate_world_transforms(std::vector<Bone>& bones);

}  // namespace kelvor
