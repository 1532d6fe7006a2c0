/*
 * Implements the curve helpers declared with Animation. Every CurveData method switches on the
 * curve's kind and reads only the key list of that kind, so keys in the other lists are never
 * counted, listed or scanned. The Curve add_* methods keep that rule by appending only when the
 * kind matches and silently dropping a mismatched key. The remaining two functions map
 * anim_settings bits to export formats and a format to its file extension.
 */
#include "kelvor/animation/animation.hpp"

#include <algorithm>

namespace kelvor {

// The return after the switch catches a CurveMode value outside the three named ones, such as one
// cast from a stored byte, and gives "absolute".
std::string_view curve_mode_text(CurveMode mode) noexcept {
    switch (mode) {
        case CurveMode::Absolute: return "absolute";
        case CurveMode::Additive: return "additive";
        case CurveMode::Relative: return "relative";
    }
    return "absolute";
}

// Translation and Scale share vector_keys, so both count that list. A kind value outside the enum
// falls through to 0.
size_t CurveData::key_count() const noexcept {
    switch (kind) {
        case CurveKind::Translation:
        case CurveKind::Scale: return vector_keys.size();
        case CurveKind::Rotation: return rotation_keys.size();
        case CurveKind::Visibility: return visibility_keys.size();
        case CurveKind::Notification: return notification_frames.size();
        case CurveKind::BlendShapeWeight: return weight_keys.size();
    }
    return 0;
}

namespace {
template <class T>
void append_frames(const std::vector<Keyframe<T>>& keys, std::vector<uint32_t>& out) {
    for (const auto& k : keys) out.push_back(k.frame);
}
}  // namespace

// The reserve from key_count matches the number of frames appended exactly. Notification is copied
// whole because its entries are bare frames with no Keyframe wrapper.
std::vector<uint32_t> CurveData::frames() const {
    std::vector<uint32_t> out;
    out.reserve(key_count());
    switch (kind) {
        case CurveKind::Translation:
        case CurveKind::Scale: append_frames(vector_keys, out); break;
        case CurveKind::Rotation: append_frames(rotation_keys, out); break;
        case CurveKind::Visibility: append_frames(visibility_keys, out); break;
        case CurveKind::Notification: out = notification_frames; break;
        case CurveKind::BlendShapeWeight: append_frames(weight_keys, out); break;
    }
    return out;
}

// Starting at 0 means a curve without keys and a curve whose keys all sit at frame 0 both give 0.
// For example, keys at frames 5, 2 and 9 give 9.
uint32_t CurveData::largest_frame() const noexcept {
    uint32_t largest = 0;
    auto scan = [&largest](const auto& keys) {
        for (const auto& k : keys) largest = std::max(largest, k.frame);
    };
    switch (kind) {
        case CurveKind::Translation:
        case CurveKind::Scale: scan(vector_keys); break;
        case CurveKind::Rotation: scan(rotation_keys); break;
        case CurveKind::Visibility: scan(visibility_keys); break;
        // notification_frames holds plain numbers with no .frame member, so the generic scan
        // lambda cannot be used here.
        case CurveKind::Notification:
            for (uint32_t f : notification_frames) largest = std::max(largest, f);
            break;
        case CurveKind::BlendShapeWeight: scan(weight_keys); break;
    }
    return largest;
}

// Both Translation and Scale curves take vector keys. A curve of any other kind ignores the call.
void Curve::add_vector_key(uint32_t frame, Vector3 value) {
    if (data.kind == CurveKind::Translation || data.kind == CurveKind::Scale) data.vector_keys.push_back({frame, value});
}
void Curve::add_rotation_key(uint32_t frame, Quaternion value) {
    if (data.kind == CurveKind::Rotation) data.rotation_keys.push_back({frame, value});
}
void Curve::add_visibility_key(uint32_t frame, bool value) {
    if (data.kind == CurveKind::Visibility) data.visibility_keys.push_back({frame, value});
}
void Curve::add_notification(uint32_t frame) {
    if (data.kind == CurveKind::Notification) data.notification_frames.push_back(frame);
}
void Curve::add_weight_key(uint32_t frame, float value) {
    if (data.kind == CurveKind::BlendShapeWeight) data.weight_keys.push_back({frame, value});
}

// Only bit 1 is tested: 0x2 or 0x3 give {Cast}, while 0 or 0x1 give an empty list, so a caller may
// receive no format at all.
std::vector<AnimationFileType> animation_file_types(uint32_t anim_settings) {
    std::vector<AnimationFileType> types;
    if (anim_settings & 0x2) types.push_back(AnimationFileType::Cast);
    return types;
}

// The return after the switch gives "cast" for a value outside the enum.
std::string_view animation_file_extension(AnimationFileType type) noexcept {
    switch (type) {
        case AnimationFileType::Cast: return "cast";
    }
    return "cast";
}

}  // namespace kelvor
