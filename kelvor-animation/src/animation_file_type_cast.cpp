/*
 * Turns an Animation into a cast node tree and writes it. build_and_write adds meta, then an anim
 * node carrying the frame rate and looping flag. Under it come one curv node per rotation,
 * visibility or weight curve and three per translation or scale curve, then one ntif node per
 * notification curve, then one CMOV node per mode override, in that order. Frames and values are
 * not copied into the tree; each property gets a callback that fills its bytes from the curve's
 * keys. write_cast_animation checks the path, creates folders and maps allocation failures to a
 * reserve error.
 */
#include "kelvor/animation/animation_file_type_cast.hpp"

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kelvor/cast/cast.hpp"
#include "kelvor/model/model_file_type_cast.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace kelvor {

namespace {

using Id = CastPropertyId;

// One "curv" node: name, mode, key property, then the frames and the values
// as a pair. Both are streamed from the curve's keys while the file is
// written; `put_value(key, out)` stores one key's value and returns the end.
template <class Key, class PutValue>
Result<void, WriteError> add_curve_node(CastNode& anim, const Curve& curve, const std::vector<Key>& keys,
                                        Id frame_type, std::string_view key_property, Id value_type,
                                        PutValue put_value) {
    // The node's properties are added in a fixed order: nn (name), m (mode), kp (key property),
    // then the kb/kv pair.
    CastNode& node = add_cast_child(anim, "curv");
    add_cast_string(node, "nn", curve.name);
    add_cast_string(node, "m", curve_mode_text(curve.mode));
    add_cast_string(node, "kp", key_property);
    // kb and kv are created together and both stream keys.size() entries, so frame i and value i
    // always describe the same key.
    auto [kb, kv] = add_cast_property_pair(node, {frame_type, "kb"}, {value_type, "kv"});
    // Each frame is written at the width of frame_type, which the caller chose from the curve's
    // largest frame. If kb's stream fails, KELVOR_TRY returns before kv is set up.
    KELVOR_TRY(kb.stream(keys.size(), [&keys, frame_type](uint64_t first, size_t count, uint8_t* out) {
        for (size_t k = 0; k < count; ++k) out = put_cast_index(out, frame_type, keys[first + k].frame);
    }));
    // put_value advances out by one value's size: 4 bytes per float, 16 per quaternion and 1 per
    // bool.
    return kv.stream(keys.size(), [&keys, put_value](uint64_t first, size_t count, uint8_t* out) {
        for (size_t k = 0; k < count; ++k) out = put_value(keys[first + k], out);
    });
}

// Uses memcpy, so out needs no alignment. The float is stored in native byte order.
inline uint8_t* put_f32(uint8_t* out, float v) {
    std::memcpy(out, &v, 4);
    return out + 4;
}

Result<void, WriteError> add_curve(CastNode& anim, const Curve& curve) {
    const CurveData& data = curve.data;
    // One index type is chosen per curve, from its largest frame, so every key's frame fits in the
    // width all of its kb entries share.
    const Id frame_type = cast_index_type(data.largest_frame());
    switch (data.kind) {
        case CurveKind::Translation:
        case CurveKind::Scale: {
            const bool translation = data.kind == CurveKind::Translation;
            static constexpr std::array<std::string_view, 3> kT = {"tx", "ty", "tz"};
            static constexpr std::array<std::string_view, 3> kS = {"sx", "sy", "sz"};
            // Each axis becomes its own float curve that streams the same vector_keys but a
            // different component. A translation curve with 10 keys gives three nodes, tx, ty and
            // tz, each holding 10 frames and 10 floats.
            for (size_t axis = 0; axis < 3; ++axis) {
                KELVOR_TRY(add_curve_node(anim, curve, data.vector_keys, frame_type,
                                          translation ? kT[axis] : kS[axis], Id::Float,
                                          [axis](const Keyframe<Vector3>& key, uint8_t* out) {
                                              return put_f32(out, key.value[axis]);
                                          }));
            }
            return {};
        }
        case CurveKind::Rotation:
            return add_curve_node(anim, curve, data.rotation_keys, frame_type, "rq", Id::Vector4,
                                  [](const Keyframe<Quaternion>& key, uint8_t* out) {
                                      const Quaternion& q = key.value;
                                      // Components are stored in x, y, z, w order, 16 bytes per
                                      // key, in a Vector4 property.
                                      return put_f32(put_f32(put_f32(put_f32(out, q.x), q.y), q.z), q.w);
                                  });
        case CurveKind::Visibility:
            return add_curve_node(anim, curve, data.visibility_keys, frame_type, "vb", Id::Byte,
                                  [](const Keyframe<bool>& key, uint8_t* out) {
                                      *out = key.value ? 1 : 0;
                                      return out + 1;
                                  });
        case CurveKind::BlendShapeWeight:
            return add_curve_node(anim, curve, data.weight_keys, frame_type, "bs", Id::Float,
                                  [](const Keyframe<float>& key, uint8_t* out) { return put_f32(out, key.value); });
        // Notification curves are written by build_and_write as ntif nodes instead. An
        // out-of-range kind also ends at the return below, writing nothing.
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

    // Two passes over the curves place every curv node before every ntif node, whatever order the
    // curves are listed in.
    for (const Curve& curve : animation.curves) {
        if (curve.data.kind != CurveKind::Notification) KELVOR_TRY(add_curve(anim, curve));
    }
    for (const Curve& curve : animation.curves) {
        if (curve.data.kind != CurveKind::Notification) continue;
        CastNode& node = add_cast_child(anim, "ntif");
        add_cast_string(node, "n", curve.name);
        const std::vector<uint32_t>& frames = curve.data.notification_frames;
        CastProperty& kb = add_cast_property(node, Id::Integer, "kb");
        // Copies count frames of 4 bytes each, starting at index first, straight from the vector
        // in native byte order.
        KELVOR_TRY(kb.stream(frames.size(), [&frames](uint64_t first, size_t count, uint8_t* out) {
            std::memcpy(out, frames.data() + first, count * 4);
        }));
    }
    // Each override becomes a CMOV node with the node name, the mode text and three byte flags:
    // ot, or and os.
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

uint64_t cast_curve_held_bytes(CurveKind kind, uint64_t name_bytes) noexcept {
    // Measured with the decoded-memory benchmark's animation of 4,000
    // curves (about 3.2 KB a curve, its keys and the decode included), with
    // room to spare: a curve node with its four properties and their names,
    // plus the curve's name held in its "nn" string.
    constexpr uint64_t kPerNode = 2048;
    // For example, a translation curve with a 10-byte name gives 3 * (2048 + 10) = 6174 bytes,
    // while a rotation curve with the same name gives 2058.
    const uint64_t nodes = kind == CurveKind::Translation || kind == CurveKind::Scale ? 3 : 1;
    return nodes * (kPerNode + name_bytes);
}

Result<void, WriteError> write_cast_animation(const Animation& animation, const std::filesystem::path& folder,
                                              std::string_view name) {
    const std::filesystem::path path = safe_join(folder, name);
    // A name with nothing left after joining would make the file a sibling of
    // the folder instead of an entry in it.
    if (path == folder) return err(WriteError::from_io(std::make_error_code(std::errc::invalid_argument)));
    // A name with folders ("set/walk") gets them created under the folder.
    std::error_code ec;
    // The error_code overload means folders that already exist are not an error; only a real
    // failure returns early.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return err(WriteError::from_io(ec));
    // Only bad_alloc and length_error raised while building or writing are turned into
    // WriteError::reserve; any other exception propagates to the caller.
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
    // An empty list returns success without writing anything. A format listed twice writes the
    // same file twice.
    for (AnimationFileType type : types) {
        switch (type) {
            case AnimationFileType::Cast: KELVOR_TRY(write_cast_animation(animation, folder, name)); break;
        }
    }
    return {};
}

}  // namespace kelvor
