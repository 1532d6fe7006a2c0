#pragma once
// One skeletal animation: curves of per-frame keys for named nodes, per-node
// curve mode overrides, the frame rate, looping and the up axis.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/math/math.hpp"
#include "kelvor/model/model.hpp"

namespace kelvor {

template <class T>
struct Keyframe {
    uint32_t frame = 0;
    T value{};

    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

enum class CurveMode : uint8_t { Absolute = 0, Additive = 1, Relative = 2 };

// "absolute", "additive" or "relative".
std::string_view curve_mode_text(CurveMode mode) noexcept;

// The kind of channel a curve animates, in the order of CurveData's variants.
enum class CurveKind : uint8_t {
    Translation = 0,
    Rotation = 1,
    Scale = 2,
    Visibility = 3,
    Notification = 4,
    BlendShapeWeight = 5,
};

// The keys of one curve; only the list of the curve's kind is used.
struct CurveData {
    CurveKind kind = CurveKind::Translation;
    std::vector<Keyframe<Vector3>> vector_keys;       // Translation, Scale
    std::vector<Keyframe<Quaternion>> rotation_keys;  // Rotation
    std::vector<Keyframe<bool>> visibility_keys;      // Visibility
    std::vector<uint32_t> notification_frames;        // Notification: bare frames
    std::vector<Keyframe<float>> weight_keys;         // BlendShapeWeight

    CurveData() = default;
    explicit CurveData(CurveKind k) : kind(k) {}

    size_t key_count() const noexcept;
    // The frame of every key, in key order.
    std::vector<uint32_t> frames() const;
    // The largest frame among the keys; 0 without keys.
    uint32_t largest_frame() const noexcept;
};

struct Curve {
    // The animated node: a bone name, or the name of a notification track.
    std::string name;
    CurveData data;
    CurveMode mode = CurveMode::Absolute;

    Curve() = default;
    Curve(std::string name_, CurveKind kind, CurveMode mode_ = CurveMode::Absolute)
        : name(std::move(name_)), data(kind), mode(mode_) {}

    // A key of another kind than the curve's is ignored.
    void add_vector_key(uint32_t frame, Vector3 value);      // Translation, Scale
    void add_rotation_key(uint32_t frame, Quaternion value);  // Rotation
    void add_visibility_key(uint32_t frame, bool value);      // Visibility
    void add_notification(uint32_t frame);                    // Notification
    void add_weight_key(uint32_t frame, float value);         // BlendShapeWeight
};

struct CurveModeOverride {
    std::string name;
    bool override_translation = false;
    bool override_rotation = false;
    bool override_scale = false;
    CurveMode mode = CurveMode::Absolute;
};

struct Animation {
    std::vector<Curve> curves;
    std::vector<CurveModeOverride> mode_overrides;
    float framerate = 30.0f;
    bool looping = false;
    UpAxis up_axis = UpAxis::Z;

    Animation() = default;
    explicit Animation(float framerate_) : framerate(framerate_) {}
};

// The animation export formats; the settings key `anim_settings` selects
// Cast with bit 1 (0x2).
enum class AnimationFileType : uint8_t { Cast = 0 };

// The formats selected by an `anim_settings` value, in a fixed order.
std::vector<AnimationFileType> animation_file_types(uint32_t anim_settings);

// The extension of a format's files, without the dot.
std::string_view animation_file_extension(AnimationFileType type) noexcept;

}  // namespace kelvor
