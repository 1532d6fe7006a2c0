/*
 * Tests building animations from curves and writing them as Cast files. write_and_read writes each
 * animation into a temporary folder and reads the file back as a JSON tree through the test
 * helpers. The tests then check which properties the anim node and its curv, ntif and CMOV
 * children hold, their value types and their values. Other tests cover keys added to a curve of
 * the wrong kind, how frame numbers pick a key width, how zero bytes in names are written, and how
 * file names are kept inside the target folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kelvor/animation/animation_file_type_cast.hpp"
#include "support/cast_json.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using nlohmann::json;
using test::cast_children;
using test::cast_property;
using test::cast_property_names;

// The "values" array of the node's property `name`; callers index it directly and so assume the
// property exists.
std::vector<json> values(const json& node, std::string_view name) {
    return cast_property(node, name)["values"].get<std::vector<json>>();
}

// The animation is named "walk.anim", but the file checked is "walk.cast", so the writer sets the
// extension itself. A null tree is passed on so that callers can ASSERT on it; otherwise .at(0)
// throws when the root has no anim child.
json write_and_read(const Animation& animation) {
    test::TempDir dir;
    EXPECT_TRUE(write_cast_animation(animation, dir.path(), "walk.anim").ok());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "walk.cast"));
    const json tree = test::read_cast_json(dir.path() / "walk.cast");
    return tree.is_null() ? tree : cast_children(tree["root"], "anim").at(0);
}

// A key whose type does not fit the curve's kind is dropped, so only the matching key is counted.
TEST(Animation, NewAnimationAndKeysOfTheWrongKind) {
    const Animation a(24.0f);
    EXPECT_FALSE(a.looping);
    EXPECT_EQ(a.up_axis, UpAxis::Z);
    EXPECT_TRUE(a.curves.empty());

    Curve rotation("hip", CurveKind::Rotation);
    rotation.add_vector_key(1, {1, 2, 3});  // ignored: not a vector curve
    rotation.add_rotation_key(2, {0, 0, 0, 1});
    EXPECT_EQ(rotation.data.key_count(), 1u);
    Curve scale("hip", CurveKind::Scale);
    scale.add_rotation_key(1, {});
    scale.add_vector_key(7, {1, 1, 1});
    // Only the vector key at frame 7 survives on the scale curve; the rotation key at frame 1 is
    // dropped.
    EXPECT_EQ(scale.data.frames(), std::vector<uint32_t>{7});

    // The argument is a bit mask: 0x2 selects Cast, while 0x1 selects no type.
    EXPECT_EQ(animation_file_types(0x2), std::vector<AnimationFileType>{AnimationFileType::Cast});
    EXPECT_TRUE(animation_file_types(0x1).empty());
}

TEST(CastAnimation, InterleavedCurvesComeOutGrouped) {
    Animation a(30.0f);
    a.looping = true;
    a.up_axis = UpAxis::Y;
    Curve t("hip", CurveKind::Translation, CurveMode::Additive);
    t.add_vector_key(0, {1, 2, 3});
    t.add_vector_key(10, {4, 5, 6});
    t.add_vector_key(300, {7, 8, 9});
    a.curves.push_back(t);
    Curve n1("sounds", CurveKind::Notification);
    n1.add_notification(1);
    n1.add_notification(70000);
    a.curves.push_back(n1);
    Curve r("spine", CurveKind::Rotation, CurveMode::Relative);
    r.add_rotation_key(5, {0, 0, 0.5f, 0.75f});
    a.curves.push_back(r);
    Curve n2("events", CurveKind::Notification);
    a.curves.push_back(n2);
    Curve s("spine", CurveKind::Scale);
    s.add_vector_key(2, {1, 2, 3});
    a.curves.push_back(s);
    Curve v("prop", CurveKind::Visibility);
    v.add_visibility_key(65535, true);
    v.add_visibility_key(0, false);
    a.curves.push_back(v);
    Curve w("smile", CurveKind::BlendShapeWeight);
    w.add_weight_key(65536, 0.25f);
    a.curves.push_back(w);
    a.curves.emplace_back("empty", CurveKind::Rotation);
    a.mode_overrides.push_back({"hip", true, false, true, CurveMode::Additive});

    const json anim = write_and_read(a);
    ASSERT_FALSE(anim.is_null());
    // Only the frame rate and the loop flag are written; the Y up axis set above does not show up
    // as a property.
    EXPECT_EQ(cast_property_names(anim), (std::vector<std::string>{"fr", "lo"}));
    EXPECT_EQ(values(anim, "fr")[0], 30.0);
    EXPECT_EQ(values(anim, "lo")[0], 1);

    std::vector<std::string> order;
    for (const json& child : anim["children"]) order.push_back(child["id"]);
    // Curves are written first, then notifications, then overrides, whatever their insertion
    // order. The empty notification still gets an ntif node, and the keyless rotation curve still
    // gets a curv node.
    EXPECT_EQ(order, (std::vector<std::string>{"curv", "curv", "curv", "curv", "curv", "curv", "curv", "curv", "curv",
                                               "curv", "ntif", "ntif", "CMOV"}));
    const auto curves = cast_children(anim, "curv");
    std::vector<std::string> keys;
    for (const json& c : curves) keys.push_back(values(c, "kp")[0]);
    // Translation and scale curves split into one curv per axis (tx, ty, tz and sx, sy, sz), while
    // a rotation stays a single rq curve holding quaternions.
    EXPECT_EQ(keys, (std::vector<std::string>{"tx", "ty", "tz", "rq", "sx", "sy", "sz", "vb", "bs", "rq"}));

    EXPECT_EQ(cast_property_names(curves[0]), (std::vector<std::string>{"nn", "m", "kp", "kb", "kv"}));
    for (size_t axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(values(curves[axis], "nn")[0], "hip");
        EXPECT_EQ(values(curves[axis], "m")[0], "additive");
        EXPECT_EQ(cast_property(curves[axis], "kb")["type"], "h");
        // The largest frame, 300, exceeds 255, so the frames are stored as type h.
        EXPECT_EQ(values(curves[axis], "kb"), (std::vector<json>{0, 10, 300}));
        EXPECT_EQ(cast_property(curves[axis], "kv")["type"], "f");
        // Axis 1 (ty) takes the second component of each key: 2, 5, 8.
        EXPECT_EQ(values(curves[axis], "kv"), (std::vector<json>{1.0 + axis, 4.0 + axis, 7.0 + axis}));
    }
    EXPECT_EQ(values(curves[3], "m")[0], "relative");
    // Its only frame, 5, fits in type b.
    EXPECT_EQ(cast_property(curves[3], "kb")["type"], "b");
    EXPECT_EQ(values(curves[3], "kv")[0], (json{0, 0, 0.5, 0.75}));
    EXPECT_EQ(values(curves[6], "kv"), (std::vector<json>{3.0}));
    EXPECT_EQ(cast_property(curves[7], "kb")["type"], "h");
    // Frame 65535 still fits type h. The values stay in insertion order (true, then false); they
    // are not sorted by frame.
    EXPECT_EQ(values(curves[7], "kv"), (std::vector<json>{1, 0}));
    EXPECT_EQ(cast_property(curves[8], "kb")["type"], "i");
    // Frame 65536 no longer fits in 16 bits, so the type is i.
    EXPECT_EQ(values(curves[8], "kb"), (std::vector<json>{65536}));
    // A curve without keys keeps kb (type b) and kv of its kind, both empty.
    EXPECT_EQ(cast_property(curves[9], "kb")["type"], "b");
    EXPECT_EQ(cast_property(curves[9], "kv")["type"], "4v");
    EXPECT_TRUE(values(curves[9], "kv").empty());

    const auto notes = cast_children(anim, "ntif");
    // Its largest frame, 70000, needs type i.
    EXPECT_EQ(cast_property_names(notes[0]), (std::vector<std::string>{"n", "kb"}));
    EXPECT_EQ(cast_property(notes[0], "kb")["type"], "i");
    EXPECT_EQ(values(notes[0], "kb"), (std::vector<json>{1, 70000}));
    // The keyless notification also reports type i, unlike the keyless curve above, which reports
    // type b.
    EXPECT_EQ(cast_property(notes[1], "kb")["type"], "i");

    const json cmov = cast_children(anim, "CMOV").at(0);
    // The override's second and third fields show up below as ot 1 and or 0.
    EXPECT_EQ(cast_property_names(cmov), (std::vector<std::string>{"nn", "m", "ot", "or", "os"}));
    EXPECT_EQ(values(cmov, "ot")[0], 1);
    EXPECT_EQ(values(cmov, "or")[0], 0);
}

// Curve and override names come from game data: a 0 byte inside one is
// written as '_' so the string does not end early and the file still frames.
TEST(CastAnimation, ZeroBytesInNamesBecomeUnderscores) {
    using namespace std::string_literals;
    Animation a(30.0f);
    // The s suffix keeps the embedded zero byte in the string; a plain literal would stop at it.
    Curve r("arm\0l"s, CurveKind::Rotation);
    r.add_rotation_key(3, {0, 0, 0, 1});
    a.curves.push_back(r);
    Curve n("\0steps"s, CurveKind::Notification);
    n.add_notification(4);
    a.curves.push_back(n);
    a.mode_overrides.push_back({"leg\0"s, true, true, true, CurveMode::Relative});

    const json anim = write_and_read(a);
    ASSERT_FALSE(anim.is_null());
    const json curve = cast_children(anim, "curv").at(0);
    EXPECT_EQ(values(curve, "nn"), std::vector<json>{"arm_l"});
    EXPECT_EQ(values(curve, "kb"), std::vector<json>{3});
    const json note = cast_children(anim, "ntif").at(0);
    EXPECT_EQ(values(note, "n"), std::vector<json>{"_steps"});
    EXPECT_EQ(values(note, "kb"), std::vector<json>{4});
    const json cmov = cast_children(anim, "CMOV").at(0);
    EXPECT_EQ(values(cmov, "nn"), std::vector<json>{"leg_"});
    EXPECT_EQ(values(cmov, "m"), std::vector<json>{"relative"});
}

TEST(CastAnimation, FrameWidthBoundaries) {
    // Each pair is the frame on either side of a width change, with the key type it must produce.
    const std::pair<uint32_t, const char*> cases[] = {{255, "b"}, {256, "h"}, {65535, "h"}, {65536, "i"}};
    Animation a(30.0f);
    for (const auto& [frame, type] : cases) {
        Curve c("bone", CurveKind::BlendShapeWeight);
        c.add_weight_key(frame, 1.0f);
        a.curves.push_back(c);
    }
    const json anim = write_and_read(a);
    ASSERT_FALSE(anim.is_null());
    const auto curves = cast_children(anim, "curv");
    ASSERT_EQ(curves.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The frame is streamed into the failure message, so it shows which boundary broke.
        EXPECT_EQ(cast_property(curves[i], "kb")["type"], cases[i].second) << cases[i].first;
        EXPECT_EQ(values(curves[i], "kb")[0], cases[i].first);
    }
}

TEST(CastAnimation, EmptyAnimationAndNamesStayInTheFolder) {
    test::TempDir dir;
    // The ".." part of "../up/idle" is written as a folder named "__", so the file lands inside
    // dir instead of its parent.
    ASSERT_TRUE(write_animation_file_types(Animation(60.0f), dir.path(), "../up/idle", {AnimationFileType::Cast}).ok());
    const std::filesystem::path written = dir.path() / "__" / "up" / "idle.cast";
    ASSERT_TRUE(std::filesystem::exists(written));
    const json tree = test::read_cast_json(written);
    ASSERT_FALSE(tree.is_null());
    const json anim = cast_children(tree["root"], "anim").at(0);
    EXPECT_EQ(cast_property_names(anim), (std::vector<std::string>{"fr", "lo"}));
    // With no curves, the anim node has no children at all.
    EXPECT_EQ(anim["child_count"], 0);

    // An empty name fails with an Io error rather than writing a file.
    const auto r = write_cast_animation(Animation(30.0f), dir.path(), "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, WriteError::Kind::Io);
}

TEST(CastAnimation, LongestLegalFileNameIsWritten) {
    test::TempDir dir;
    // The helper supplies the longest file name allowed, ending in ".cast"; the writer must accept
    // it and create exactly that regular file.
    const std::string name = test::longest_file_name(".cast");
    ASSERT_TRUE(write_cast_animation(Animation(30.0f), dir.path(), name).ok());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / name));
}

}  // namespace
}  // namespace kelvor
