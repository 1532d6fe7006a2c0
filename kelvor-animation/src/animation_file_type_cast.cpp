#include "kelvor/animation/animation_file_type_cast.hpp"

#include <array>
#include <new>
#include <stdexcept>

#include "kelvor/cast/cast.hpp"
#include "kelvor/model/model_file_type_cast.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace kelvor {

namespace {

using Id = CastPropertyId;

// One "curv" node: name, mode, key property, then the frames and the values
// as a pair reserved for the key count. `push_value` appends key k's value.
template <class PushValue>
Result<void, WriteError> add_curve_node(CastNode& anim, const Curve& curve, const std::vector<uint32_t>& frames,
                                        Id frame_type, std::string_view key_property, Id value_type,
                                        PushValue&& push_value) {
    CastNode& node = add_cast_child(anim, "curv");
    add_cast_string(node, "nn", curve.name);
    add_cast_string(node, "m", curve_mode_text(curve.mode));
    add_cast_string(node, "kp", key_property);
    auto [kb, kv] = add_cast_property_pair(node, {frame_type, "kb"}, {value_type, "kv"});
    KELVOR_TRY(kb.reserve(frames.size()));
    KELVOR_TRY(kv.reserve(frames.size()));
    for (uint32_t f : frames) kb.push_index(f);
    for (size_t k = 0; k < frames.size(); ++k) push_value(kv, k);
    return {};
}

Result<void, WriteError> add_curve(CastNode& anim, const Curve& curve) {
    const CurveData& data = curve.data;
    const std::vector<uint32_t> frames = data.frames();
    const Id frame_type = cast_index_type(data.largest_frame());
    switch (data.kind) {
        case CurveKind::Translation:
        case CurveKind::Scale: {
            const bool translation = data.kind == CurveKind::Translation;
            static constexpr std::array<std::string_view, 3> kT = {"tx", "ty", "tz"};
            static constexpr std::array<std::string_view, 3> kS = {"sx", "sy", "sz"};
            for (size_t axis = 0; axis < 3; ++axis) {
                KELVOR_TRY(add_curve_node(anim, curve, frames, frame_type, translation ? kT[axis] : kS[axis], Id::Float,
                                          [&](CastProperty& kv, size_t k) {
                                              kv.push_f32(data.vector_keys[k].value[axis]);
                                          }));
            }
            return {};
        }
        case CurveKind::Rotation:
            return add_curve_node(anim, curve, frames, frame_type, "rq", Id::Vector4,
                                  [&](CastProperty& kv, size_t k) { kv.push(data.rotation_keys[k].value); });
        case CurveKind::Visibility:
            return add_curve_node(anim, curve, frames, frame_type, "vb", Id::Byte,
                                  [&](CastProperty& kv, size_t k) { kv.push_bool(data.visibility_keys[k].value); });
        case CurveKind::BlendShapeWeight:
            return add_curve_node(anim, curve, frames, frame_type, "bs", Id::Float,
                                  [&](CastProperty& kv, size_t k) { kv.push_f32(data.weight_keys[k].value); });
        case CurveKind::Notification: break;
    }
    return {};
}

Result<void, WriteError> build_and_write(const Animation& animation, const std::filesystem::path& path) {
    CastNode root = create_cast_root();
    add_cast_meta(root, animation.up_axis);
    CastNode& anim = add_cast_child(root, "anim");
    add_cast_property(anim, Id::Float, "fr").push_f32(animation.framerate);
    add_cast_property(anim, Id::Byte, "lo").push_bool(animation.looping);

    for (const Curve& curve : animation.curves) {
        if (curve.data.kind != CurveKind::Notification) KELVOR_TRY(add_curve(anim, curve));
    }
    for (const Curve& curve : animation.curves) {
        if (curve.data.kind != CurveKind::Notification) continue;
        CastNode& node = add_cast_child(anim, "ntif");
        add_cast_string(node, "n", curve.name);
        CastProperty& kb = add_cast_property(node, Id::Integer, "kb");
        KELVOR_TRY(kb.reserve(curve.data.notification_frames.size()));
        for (uint32_t f : curve.data.notification_frames) kb.push_u32(f);
    }
    for (const CurveModeOverride& o : animation.mode_overrides) {
        CastNode& node = add_cast_child(anim, "CMOV");
        add_cast_string(node, "nn", o.name);
        add_cast_string(node, "m", curve_mode_text(o.mode));
        add_cast_property(node, Id::Byte, "ot").push_bool(o.override_translation);
        add_cast_property(node, Id::Byte, "or").push_bool(o.override_rotation);
        add_cast_property(node, Id::Byte, "os").push_bool(o.override_scale);
    }
    return write_cast_file(path, root);
}

}  // namespace

Result<void, WriteError> write_cast_animation(const Animation& animation, const std::filesystem::path& folder,
                                              std::string_view name) {
    const std::filesystem::path path = safe_join(folder, name);
    // A name with nothing left after joining would make the file a sibling of
    // the folder instead of an entry in it.
    if (path == folder) return err(WriteError::from_io(std::make_error_code(std::errc::invalid_argument)));
    // A name with folders ("set/walk") gets them created under the folder.
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return err(WriteError::from_io(ec));
    try {
        return build_and_write(animation, path);
    } catch (const std::bad_alloc&) {
        return err(WriteError::reserve());
    } catch (const std::length_error&) {
        return err(WriteError::reserve());
    }
}

Result<void, WriteError> write_animation_file_types(const Animation& animation, const std::filesystem::path& folder,
                                                    std::string_view name,
                                                    const std::vector<AnimationFileType>& types) {
    for (AnimationFileType type : types) {
        switch (type) {
            case AnimationFileType::Cast: KELVOR_TRY(write_cast_animation(animation, folder, name)); break;
        }
    }
    return {};
}

}  // namespace kelvor
