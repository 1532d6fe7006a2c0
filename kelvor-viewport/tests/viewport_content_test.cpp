// Models, images and material image lists drawn by the renderer on the
// software Vulkan driver, probed at pixels the camera matrices predict.

#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "kelvor/viewport/viewport_events.hpp"
#include "kelvor/viewport/viewport_renderer.hpp"
#include "support/gpu_test.hpp"
#include "viewport_test_support.hpp"

namespace kelvor {
namespace {

using test::kBackground;
using test::pixel;
using test::Rgba;

using ViewportContent = test::GpuTest;

constexpr float kFar = 10000.0f;

void send(ViewportState& state, ViewportEvent e) {
    handle_viewport_event(state, std::move(e), kFar, PreviewControls::Maya);
}

// An image of one format whose first frame is `bytes` (padded with zeros).
Image image_of(ImageFormat format, uint32_t width, uint32_t height, std::vector<uint8_t> bytes = {}) {
    auto image = Image::create(width, height, 1, format);
    EXPECT_TRUE(image.ok());
    auto frame = image->create_frame();
    EXPECT_TRUE(frame.ok());
    std::copy_n(bytes.begin(), std::min(bytes.size(), frame->size()), frame->begin());
    return std::move(*image);
}

Image solid_rgba(uint32_t width, uint32_t height, Rgba c, ImageFormat format = ImageFormat::R8G8B8A8_UNORM) {
    std::vector<uint8_t> bytes(size_t{width} * height * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = c.r;
        bytes[i + 1] = c.g;
        bytes[i + 2] = c.b;
        bytes[i + 3] = c.a;
    }
    return image_of(format, width, height, std::move(bytes));
}

// Where a model point lands in the frame (pixel column and row), by the
// renderer's own uniform.
std::pair<float, float> project(const ViewportRenderer& r, Vector3 model_point) {
    const Matrix4x4 m = r.camera.projection_matrix * r.camera.view_matrix * r.camera.model_matrix;
    const float x = m.at(0, 0) * model_point.x + m.at(0, 1) * model_point.y + m.at(0, 2) * model_point.z + m.at(0, 3);
    const float y = m.at(1, 0) * model_point.x + m.at(1, 1) * model_point.y + m.at(1, 2) * model_point.z + m.at(1, 3);
    const float w = m.at(3, 0) * model_point.x + m.at(3, 1) * model_point.y + m.at(3, 2) * model_point.z + m.at(3, 3);
    return {(x / w * 0.5f + 0.5f) * r.size.x, (0.5f - y / w * 0.5f) * r.size.y};
}

Rgba probe(const ViewportFrame& f, const ViewportRenderer& r, Vector3 model_point) {
    const auto [x, y] = project(r, model_point);
    EXPECT_TRUE(x >= 0 && y >= 0 && x < r.size.x && y < r.size.y) << "probe at " << x << ", " << y;
    if (!(x >= 0 && y >= 0 && x < r.size.x && y < r.size.y)) return {};
    return pixel(f, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

// Appends a quad of the cube: outward normal n, half extents along a and b
// (a x b = n), every vertex at one uv; clockwise seen from outside, the
// front-facing winding of the mesh pipelines.
void add_face(Mesh& mesh, Vector3 centre, Vector3 n, Vector3 a, Vector3 b, Vector2 uv) {
    const uint32_t base = static_cast<uint32_t>(mesh.vertices.vertex_count());
    for (const Vector3 corner : {centre - a - b, centre + a - b, centre + a + b, centre - a + b}) {
        auto [v, index] = mesh.vertices.add_vertex();
        v.set_position(corner).set_normal(n).set_uv(0, uv);
    }
    mesh.faces.push(base, base + 2, base + 1);
    mesh.faces.push(base, base + 3, base + 2);
}

// A cube of side 2h around the origin whose six faces show the six texels of
// a 3 x 2 texture: +x red, -x green, +y blue, -y yellow, +z magenta, -z cyan.
Mesh coloured_cube(float h) {
    Mesh mesh(VertexBuffer(0, 1, 0), FaceBuffer{});
    auto uv = [](int texel) { return Vector2{(texel % 3 + 0.5f) / 3.0f, (texel / 3 + 0.5f) / 2.0f}; };
    const Vector3 X{h, 0, 0}, Y{0, h, 0}, Z{0, 0, h};
    add_face(mesh, X, {1, 0, 0}, Y, Z, uv(0));
    add_face(mesh, -X, {-1, 0, 0}, Z, Y, uv(1));
    add_face(mesh, Y, {0, 1, 0}, Z, X, uv(2));
    add_face(mesh, -Y, {0, -1, 0}, X, Z, uv(3));
    add_face(mesh, Z, {0, 0, 1}, X, Y, uv(4));
    add_face(mesh, -Z, {0, 0, -1}, Y, X, uv(5));
    mesh.material = 0;
    return mesh;
}

Image cube_texture() {
    const Rgba colours[6] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                             {255, 255, 0, 255}, {255, 0, 255, 255}, {0, 255, 255, 255}};
    std::vector<uint8_t> bytes;
    for (const Rgba c : colours) bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
    return image_of(ImageFormat::R8G8B8A8_UNORM, 3, 2, bytes);
}

// Which of the cube's colours a shaded pixel shows (lighting scales every channel alike).
std::string hue(Rgba c) {
    auto on = [](uint8_t v) { return v > 25; };
    auto off = [](uint8_t v) { return v < 8; };
    if (on(c.r) && off(c.g) && off(c.b)) return "red";
    if (off(c.r) && on(c.g) && off(c.b)) return "green";
    if (off(c.r) && off(c.g) && on(c.b)) return "blue";
    if (on(c.r) && on(c.g) && off(c.b)) return "yellow";
    if (on(c.r) && off(c.g) && on(c.b)) return "magenta";
    if (off(c.r) && on(c.g) && on(c.b)) return "cyan";
    return "other";
}

TEST_F(ViewportContent, TexturedZUpCubeShowsItsFaces) {
    ViewportState state = test::sized_viewport(320, 240);
    ViewportRenderer& r = *state.renderer;
    send(state, viewport_event::ToggleGrid{});
    Model model;
    model.up_axis = UpAxis::Z;
    model.meshes.push_back(coloured_cube(10));
    std::vector<std::optional<Image>> images;
    images.emplace_back(cube_texture());
    ASSERT_TRUE(r.set_preview_model("cube", std::move(model), std::move(images)).ok());
    EXPECT_EQ(r.content_name(), "cube");
    EXPECT_EQ(r.camera.srgb, 0u);
    // Looking down from between +x and +z of the world.
    r.orbit.azimuth = 0.7853982f;
    r.orbit.polar = 0.9f;
    r.orbit.distance = 60;
    r.update_camera_uniform();
    const ViewportFrame frame = r.render_frame();
    test::save_frame(frame, "cube_z_up");
    ASSERT_FALSE(frame.empty());
    // Z-up: model (x, y, z) is world (x, z, -y). Seen from above the world
    // +x, +y and +z faces, which are the model's +x, +z and -y faces.
    EXPECT_EQ(hue(probe(frame, r, {10, 0, 0})), "red");
    EXPECT_EQ(hue(probe(frame, r, {0, 0, 10})), "magenta");
    EXPECT_EQ(hue(probe(frame, r, {0, -10, 0})), "yellow");
    // Shading lights the face towards the camera without saturating it.
    const Rgba top = probe(frame, r, {0, 0, 10});
    EXPECT_GT(top.r, 60);
    EXPECT_EQ(top.a, 255);
    EXPECT_EQ(pixel(frame, 5, 5), kBackground);

    // Wireframe keeps the edges and opens the faces.
    send(state, viewport_event::ToggleWireframe{});
    const ViewportFrame lines = r.render_frame();
    test::save_frame(lines, "cube_z_up_wireframe");
    int edge = 0;
    for (uint32_t y = 0; y < lines.height; ++y)
        for (uint32_t x = 0; x < lines.width; ++x) edge += hue(pixel(lines, x, y)) == "magenta" ? 1 : 0;
    EXPECT_GT(edge, 20);
    EXPECT_NE(hue(probe(lines, r, {3, -3, 10})), "magenta");

    // Flat grey shading ignores the texture.
    send(state, viewport_event::ToggleWireframe{});
    send(state, viewport_event::ToggleShaded{});
    const Rgba grey = probe(r.render_frame(), r, {0, 0, 10});
    EXPECT_EQ(grey.r, grey.g);
    EXPECT_EQ(grey.g, grey.b);
    EXPECT_GT(grey.r, 40);
}

TEST_F(ViewportContent, BonesStayInFrontOfMeshesAndEmptyMeshesDrawNothing) {
    // An odd width puts the centre column, where the bone is seen, in the middle of a pixel.
    ViewportState state = test::sized_viewport(201, 160);
    ViewportRenderer& r = *state.renderer;
    send(state, viewport_event::ToggleGrid{});

    // A mesh with vertices but no faces, and one with no vertices: nothing is drawn.
    Model empty;
    Mesh no_faces(VertexBuffer(0, 0, 0), FaceBuffer{});
    for (int i = 0; i < 3; ++i) no_faces.vertices.add_vertex().first.set_position({float(i), 1, 0});
    empty.meshes.push_back(std::move(no_faces));
    empty.meshes.emplace_back();
    ASSERT_TRUE(r.set_preview_model("empty", std::move(empty), {}).ok());
    const ViewportContentInfo none_drawn = r.content_info();
    EXPECT_EQ(none_drawn.mesh_count, 0u);
    EXPECT_EQ(none_drawn.vertex_count, 0u);
    EXPECT_EQ(none_drawn.face_count, 0u);
    const ViewportFrame nothing = r.render_frame();
    for (uint32_t y = 0; y < nothing.height; ++y)
        for (uint32_t x = 0; x < nothing.width; ++x) ASSERT_EQ(pixel(nothing, x, y), kBackground);

    // A Y-up cube in default grey (its material index has no image) with a
    // bone inside it running from the origin to (0, 5, 0).
    Model model;
    model.up_axis = UpAxis::Y;
    model.meshes.push_back(coloured_cube(10));
    model.meshes.back().material = 5;
    Bone root;
    root.world_position = {0, 5, 0};
    model.skeleton.bones.push_back(root);
    Bone broken;  // a parent outside the list is drawn like a root
    broken.parent = 7;
    broken.world_position = {0, 5, 0};
    model.skeleton.bones.push_back(broken);
    // Beside it a mesh with vertices and no faces, counted nowhere.
    const uint64_t cube_vertices = model.meshes[0].vertices.vertex_count();
    const uint64_t cube_faces = model.meshes[0].faces.size();
    Mesh faceless(VertexBuffer(0, 0, 0), FaceBuffer{});
    for (int i = 0; i < 3; ++i) faceless.vertices.add_vertex().first.set_position({float(i), 1, 0});
    model.meshes.push_back(std::move(faceless));
    std::vector<std::optional<Image>> images(3);
    ASSERT_TRUE(r.set_preview_model("boned", std::move(model), std::move(images)).ok());
    const ViewportContentInfo counts = r.content_info();
    EXPECT_EQ(counts.bone_count, 2u);
    EXPECT_EQ(counts.mesh_count, 1u);
    EXPECT_EQ(counts.vertex_count, cube_vertices);
    EXPECT_EQ(counts.face_count, cube_faces);
    const ViewportFrame frame = r.render_frame();
    test::save_frame(frame, "bones_in_front");
    const Rgba bone = probe(frame, r, {0, 2.5f, 0});
    EXPECT_TRUE(test::near(bone, {39, 155, 212, 255}, 3)) << bone;
    const Rgba face = probe(frame, r, {10, -5, 5});  // the default grey material, lit
    EXPECT_EQ(face.r, face.g);
    EXPECT_EQ(face.g, face.b);
    EXPECT_GT(face.r, 60);

    send(state, viewport_event::ToggleBones{});
    const Rgba hidden = probe(r.render_frame(), r, {0, 2.5f, 0});
    EXPECT_EQ(hidden.r, hidden.b);  // the cube's grey, no bone

    r.clear_preview();
    EXPECT_EQ(r.content_info().kind, ViewportContentKind::None);
    EXPECT_FALSE(r.content_name().has_value());
    const ViewportFrame cleared = r.render_frame();
    EXPECT_EQ(pixel(cleared, 100, 80), kBackground);
}

TEST_F(ViewportContent, HairBecomesTwoSidedRibbonsAndBadIndicesAreLeftOut) {
    ViewportState state = test::sized_viewport(160, 120);
    ViewportRenderer& r = *state.renderer;
    Model model;
    Hair hair;
    hair.segments = {2, 0, 1, 5};  // the last strand needs particles the hair does not hold
    hair.particles = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {0, 5, 0}, {0, 10, 0}, {5, 10, 0}, {9, 9, 9}};
    model.hairs.push_back(hair);
    Mesh bad(VertexBuffer(0, 0, 0), FaceBuffer{});
    for (int i = 0; i < 3; ++i) bad.vertices.add_vertex().first.set_position({float(i), 1, 0});
    bad.faces.push(0, 1, 2);
    bad.faces.push(0, 1, 9);  // names a vertex the mesh does not have
    model.meshes.push_back(std::move(bad));
    ASSERT_TRUE(r.set_preview_model("hair", std::move(model), {}).ok());
    const ViewportContentInfo info = r.content_info();
    ASSERT_EQ(info.mesh_count, 2u);
    // Strand 1: 2 segments over particles 0-2; strand 2: none (particle 3);
    // strand 3: 1 segment over particles 4-5; strand 4 runs out after 6.
    EXPECT_EQ(info.vertex_count, 3u + 3 * 6);
    EXPECT_EQ(info.face_count, 1u + 3 * 2);
    EXPECT_FALSE(r.render_frame().empty());
}

TEST_F(ViewportContent, SrgbTexturesSetTheFlagForTheWholeModel) {
    ViewportState state = test::sized_viewport(64, 64);
    ViewportRenderer& r = *state.renderer;
    Model model;
    model.meshes.push_back(coloured_cube(1));
    model.meshes.push_back(coloured_cube(2));
    model.meshes.back().material = 1;
    std::vector<std::optional<Image>> images;
    images.emplace_back(solid_rgba(4, 4, {10, 20, 30, 255}));
    images.emplace_back(solid_rgba(4, 4, {10, 20, 30, 255}, ImageFormat::R8G8B8A8_UNORM_SRGB));
    ASSERT_TRUE(r.set_preview_model("srgb", std::move(model), std::move(images)).ok());
    EXPECT_EQ(r.camera.srgb, 1u);
    // X-up: model (1, 0, 0) is drawn at world (0, -1, 0).
    Model x_up;
    x_up.up_axis = UpAxis::X;
    ASSERT_TRUE(r.set_preview_model("x", std::move(x_up), {}).ok());
    EXPECT_EQ(r.camera.srgb, 0u);
    const Vector3 w = transform_point(r.camera.model_matrix, {1, 0, 0});
    EXPECT_EQ(w, (Vector3{0, -1, 0}));
    const Vector3 back = transform_point(r.camera.inverse_model_matrix, w);
    EXPECT_EQ(back, (Vector3{1, 0, 0}));
}

TEST_F(ViewportContent, LargeImageIsFittedAndCentred) {
    ViewportState state = test::sized_viewport(1000, 600);
    ViewportRenderer& r = *state.renderer;
    const Rgba colour{200, 40, 90, 255};
    ASSERT_TRUE(r.set_preview_image("wide.png", solid_rgba(2048, 1024, colour)).ok());
    EXPECT_TRUE(r.image_mode);
    EXPECT_EQ(r.zoom_percent, 48u);
    EXPECT_EQ(r.image_size, (Vector2{2048, 1024}));
    EXPECT_EQ(r.content_info().kind, ViewportContentKind::Image);
    const ViewportFrame frame = r.render_frame();
    test::save_frame(frame, "image_2048x1024_fitted");
    ASSERT_EQ(frame.width, 1000u);
    // The image spans (ox - z, oy - z) to (ox + 2048 z, oy + 1024 z), z = 0.48: no grid around it.
    const float z = 0.48f, ox = (1000 - 2048 * z) / 2, oy = (600 - 1024 * z) / 2;
    for (const auto& [x, y] : {std::pair{500.0f, 300.0f}, {ox + 2.0f, oy + 2.0f}, {ox + 2048 * z - 2, oy + 1024 * z - 2}})
        EXPECT_EQ(pixel(frame, uint32_t(x), uint32_t(y)), colour) << x << ", " << y;
    for (const auto& [x, y] : {std::pair{ox - 3, 300.0f}, {ox + 2048 * z + 2, 300.0f}, {500.0f, oy - 3},
                               {500.0f, oy + 1024 * z + 2}, {0.0f, 599.0f}})
        EXPECT_EQ(pixel(frame, uint32_t(x), uint32_t(y)), kBackground) << x << ", " << y;

    // The wheel zooms by 3 percent and the image stays centred.
    send(state, viewport_event::Zoom{-1});
    EXPECT_EQ(r.zoom_percent, 45u);
    const ViewportFrame smaller = r.render_frame();
    EXPECT_EQ(pixel(smaller, uint32_t(ox + 2), 300), kBackground);
    EXPECT_EQ(pixel(smaller, 500, 300), colour);
}

TEST_F(ViewportContent, RefusedFormatsKeepWhatWasShown) {
    ViewportState state = test::sized_viewport(64, 64);
    ViewportRenderer& r = *state.renderer;
    send(state, viewport_event::ToggleGrid{});
    struct Case {
        ImageFormat format;
        ContentError error;
    };
    for (const Case c : {Case{ImageFormat::R32_UINT, ContentError::Unsupported},
                         Case{ImageFormat::R8G8B8A8_SINT, ContentError::Unsupported},
                         Case{ImageFormat::D32_FLOAT, ContentError::Unsupported},
                         Case{ImageFormat::R8G8B8, ContentError::Unsupported}}) {
        const auto shown = r.set_preview_image("bad", image_of(c.format, 8, 8));
        ASSERT_FALSE(shown.ok()) << image_format_name(c.format);
        EXPECT_EQ(shown.error(), c.error) << image_format_name(c.format);
    }
    auto no_frames = Image::create(8, 8, 1, ImageFormat::R8G8B8A8_UNORM);
    ASSERT_TRUE(no_frames.ok());
    const auto failed = r.set_preview_image("empty", std::move(*no_frames));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), ContentError::Failed);
    EXPECT_EQ(r.content_info().kind, ViewportContentKind::None);
    EXPECT_FALSE(r.image_mode);
    const ViewportFrame frame = r.render_frame();
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x) ASSERT_EQ(pixel(frame, x, y), kBackground);

    // A shown image stays when the next one is refused.
    ASSERT_TRUE(r.set_preview_image("good", solid_rgba(16, 16, {0, 200, 0, 255})).ok());
    EXPECT_FALSE(r.set_preview_image("bad", image_of(ImageFormat::R32_UINT, 8, 8)).ok());
    EXPECT_EQ(r.content_name(), "good");
    EXPECT_EQ(pixel(r.render_frame(), 32, 32), (Rgba{0, 200, 0, 255}));
}

TEST_F(ViewportContent, OneChannelImagesAreGreyAndSrgbRoundTrips) {
    ViewportState state = test::sized_viewport(40, 40);
    ViewportRenderer& r = *state.renderer;
    struct Case {
        const char* name;
        Image image;
        Rgba want;
        int tolerance;
    };
    std::vector<Case> cases;
    cases.push_back({"r8", image_of(ImageFormat::R8_UNORM, 8, 8, std::vector<uint8_t>(64, 100)), {100, 100, 100, 255}, 0});
    std::vector<uint8_t> rg(128);
    for (size_t i = 0; i < rg.size(); i += 2) rg[i] = 50, rg[i + 1] = 150;
    cases.push_back({"r8g8", image_of(ImageFormat::R8G8_UNORM, 8, 8, rg), {50, 150, 0, 255}, 0});
    cases.push_back({"rgba8", solid_rgba(8, 8, {90, 160, 220, 255}), {90, 160, 220, 255}, 0});
    // The same bytes as sRGB: decoded when sampled, encoded again on output.
    cases.push_back({"rgba8 srgb", solid_rgba(8, 8, {90, 160, 220, 255}, ImageFormat::R8G8B8A8_UNORM_SRGB),
                     {90, 160, 220, 255}, 1});
    // A BC4 block of one value is a grey image; 5 x 3 is not a whole number of blocks.
    std::vector<uint8_t> bc4(16, 0);
    for (size_t b = 0; b < 16; b += 8) bc4[b] = 200, bc4[b + 1] = 200;
    cases.push_back({"bc4 5x3", image_of(ImageFormat::BC4_UNORM, 5, 3, bc4), {200, 200, 200, 255}, 1});
    // A BC1 block whose two end points are pure red (RGB565 0xF800).
    std::vector<uint8_t> bc1(16, 0);
    for (size_t b = 0; b < 16; b += 8) bc1[b] = 0x00, bc1[b + 1] = 0xF8, bc1[b + 2] = 0x00, bc1[b + 3] = 0xF8;
    cases.push_back({"bc1 6x2", image_of(ImageFormat::BC1_UNORM, 6, 2, bc1), {255, 0, 0, 255}, 0});
    for (auto& c : cases) {
        ASSERT_TRUE(r.set_preview_image(c.name, std::move(c.image)).ok()) << c.name;
        const ViewportFrame frame = r.render_frame();
        test::save_frame(frame, std::string("image_") + c.name);
        const Rgba got = pixel(frame, 20, 20);
        EXPECT_TRUE(test::near(got, c.want, c.tolerance)) << c.name << ": " << got;
    }
}

// Every 8 x 8 cell of a picture shows its own colour at its own place, for
// rows laid out as the device samples them (here bound to the frame in
// place: 64 RGBA8 texels, or 16 BC1 blocks, a row) and otherwise (60 RGBA8
// texels a row, which the device pads: copied), so neither route shears,
// shifts or mixes rows.
TEST_F(ViewportContent, ImagePixelsShowWhereTheyLie) {
    ViewportState state = test::sized_viewport(200, 200);
    ViewportRenderer& r = *state.renderer;
    const auto cell_colour = [](uint32_t i, uint32_t j) {
        return Rgba{static_cast<uint8_t>(i * 4 * 255 / 31), static_cast<uint8_t>(j * 8 * 255 / 63), 0, 255};
    };
    const auto rgba = [&](uint32_t width, uint32_t height) {
        std::vector<uint8_t> bytes(size_t{width} * height * 4);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const Rgba c = cell_colour(x / 8, y / 8);
                std::copy_n(std::array<uint8_t, 4>{c.r, c.g, c.b, c.a}.begin(), 4, &bytes[(size_t{y} * width + x) * 4]);
            }
        return image_of(ImageFormat::R8G8B8A8_UNORM, width, height, std::move(bytes));
    };
    // Each block of one colour: both end points the cell's RGB565 colour.
    const auto bc1 = [&](uint32_t width, uint32_t height) {
        std::vector<uint8_t> bytes;
        for (uint32_t by = 0; by < height / 4; ++by)
            for (uint32_t bx = 0; bx < width / 4; ++bx) {
                const auto c = static_cast<uint16_t>((bx / 2 * 4) << 11 | (by / 2 * 8) << 5);
                for (int k = 0; k < 2; ++k) bytes.insert(bytes.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
                bytes.insert(bytes.end(), 4, 0);
            }
        return image_of(ImageFormat::BC1_UNORM, width, height, std::move(bytes));
    };
    struct Case {
        const char* name;
        Image image;
    };
    std::vector<Case> cases;
    cases.push_back({"rgba8 64x32", rgba(64, 32)});
    cases.push_back({"rgba8 60x24", rgba(60, 24)});
    cases.push_back({"bc1 64x32", bc1(64, 32)});
    for (auto& c : cases) {
        const uint32_t w = c.image.width(), h = c.image.height();
        ASSERT_TRUE(r.set_preview_image(c.name, std::move(c.image)).ok()) << c.name;
        const ViewportFrame frame = r.render_frame();
        test::save_frame(frame, std::string("image_cells_") + c.name);
        // The quad spans -1 to the side, texel 0 to the last.
        const auto at = [](uint32_t texel, uint32_t side) {
            return -1.0f + (static_cast<float>(texel) + 0.5f) / static_cast<float>(side) * static_cast<float>(side + 1);
        };
        for (uint32_t j = 0; j < h / 8; ++j)
            for (uint32_t i = 0; i < w / 8; ++i) {
                const Rgba got = probe(frame, r, {at(i * 8 + 4, w), at(j * 8 + 4, h), 0});
                EXPECT_TRUE(test::near(got, cell_colour(i, j), 1))
                    << c.name << " cell " << i << ", " << j << ": " << got;
            }
    }
}

TEST_F(ViewportContent, MaterialImagesAreSortedAndCycled) {
    ViewportState state = test::sized_viewport(100, 100);
    ViewportRenderer& r = *state.renderer;
    std::vector<std::pair<MaterialTextureUsage, Image>> images;
    images.emplace_back(MaterialTextureUsage::Albedo, solid_rgba(16, 16, {255, 0, 0, 255}));
    images.emplace_back(MaterialTextureUsage::Normal, solid_rgba(32, 32, {0, 255, 0, 255}));
    images.emplace_back(MaterialTextureUsage::Normal, image_of(ImageFormat::R32_UINT, 64, 64));
    images.emplace_back(MaterialTextureUsage::Albedo, solid_rgba(32, 8, {0, 0, 255, 255}));
    images.emplace_back(MaterialTextureUsage::Albedo, solid_rgba(32, 200, {255, 255, 0, 255}, ImageFormat::R8G8B8A8_UNORM_SRGB));
    ASSERT_TRUE(r.set_preview_images("material", std::move(images)).ok());

    // Albedo 32 x 200, albedo 32 x 8, albedo 16 x 16, normal 32 x 32, then the refused normal.
    struct Step {
        Vector2 size;
        uint32_t zoom;
        bool displayable;
        MaterialTextureUsage usage;
        uint32_t srgb;
    };
    const Step steps[] = {
        {{32, 200}, 50, true, MaterialTextureUsage::Albedo, 1},
        {{32, 8}, 100, true, MaterialTextureUsage::Albedo, 0},
        {{16, 16}, 100, true, MaterialTextureUsage::Albedo, 0},
        {{32, 32}, 100, true, MaterialTextureUsage::Normal, 0},
        {{0, 0}, 100, false, MaterialTextureUsage::Normal, 0},
        {{32, 200}, 50, true, MaterialTextureUsage::Albedo, 1},  // wrapped to the first
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        if (i > 0) send(state, viewport_event::CycleImage{});
        const Step& s = steps[i];
        const ViewportContentInfo info = r.content_info();
        EXPECT_EQ(info.kind, ViewportContentKind::MaterialImages);
        EXPECT_EQ(info.image_count, 5u);
        EXPECT_EQ(info.image_index, i % 5);
        EXPECT_EQ(info.image_displayable, s.displayable) << i;
        EXPECT_EQ(info.image_usage, s.usage) << i;
        EXPECT_EQ(r.image_size, s.size) << i;
        EXPECT_EQ(r.zoom_percent, s.zoom) << i;
        EXPECT_EQ(r.camera.srgb, s.srgb) << i;
        const ViewportFrame frame = r.render_frame();
        if (!s.displayable) {
            // Only the background, and no grid.
            for (uint32_t y = 0; y < frame.height; ++y)
                for (uint32_t x = 0; x < frame.width; ++x) ASSERT_EQ(pixel(frame, x, y), kBackground);
        } else {
            EXPECT_NE(pixel(frame, 50, 50), kBackground) << i;
        }
    }

    // An empty list shows nothing at 100 percent.
    ASSERT_TRUE(r.set_preview_images("none", {}).ok());
    EXPECT_EQ(r.zoom_percent, 100u);
    EXPECT_EQ(r.content_info().image_count, 0u);
    send(state, viewport_event::CycleImage{});
    EXPECT_EQ(pixel(r.render_frame(), 50, 50), kBackground);
}

}  // namespace
}  // namespace kelvor
