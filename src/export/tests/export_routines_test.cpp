/*
 * Checks the export routines against exact expected results: where image, model, raw and material
 * names land under the output folder, how relative texture paths and model reference paths are
 * formed, the normal-map option table, CPU image transforms and file-name extensions, concurrent
 * writers of one path, and the model scale rules and file types. Each test points its settings at
 * a fresh temporary folder, so files_below can compare everything a call created. A refusal is
 * checked by its ExportFailure kind and, where it matters, by no file being left behind.
 */
#include "export/export_routines.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "export/material_export.hpp"
#include "export/world_export.hpp"
#include "kelvor/app/settings.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using kelvor::ImageConvertOptions;
using kelvor::ImageFormat;
using kelvor::ImageNormalMapProcessing;
using kelvor::test::TempDir;

// Default settings with only the output folder changed, so every file a call writes lands under
// the test's temporary folder.
kelvor::Settings settings_in(const fs::path& folder) {
    kelvor::Settings s = kelvor::default_settings();
    s.output_directory = folder.string();
    return s;
}

// A small RGBA image whose pixels are their own index.
kelvor::Image rgba_image(uint32_t width = 4, uint32_t height = 2) {
    // The byte values wrap at 256; the default 4x2 RGBA image has 32 bytes holding 0 to 31, in a
    // single frame.
    auto image = kelvor::Image::create(width, height, 1, ImageFormat::R8G8B8A8_UNORM);
    auto frame = image->create_frame();
    for (size_t i = 0; i < frame->size(); ++i) (*frame)[i] = static_cast<uint8_t>(i);
    return std::move(*image);
}

// Every file below `root`, relative, in sorted order.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    // A missing root gives an empty list, so "nothing written" holds whether the folder was never
    // made or was made and left empty.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
    // Sorted, with forward slashes from generic_string, so the list compares equal to a literal
    // vector on any platform.
    std::sort(out.begin(), out.end());
    return out;
}

// Where image, model, sound and raw names land: the folder rules, with
// names that try to leave the output folder or name devices.
TEST(ExportPaths, ImageNamesLandUnderTheImagesFolder) {
    struct Case {
        const char* name;
        // The name is cut at its first dot, separators are normalised, drive prefixes dropped, ':'
        // becomes '_', device names get a leading '_', and a trailing slash is trimmed, as the
        // expected paths show.
        const char* file;  // relative to the output folder; empty: NoFileName
    };
    const Case cases[] = {
        {"textures/rock_d.tga", "images/textures/rock_d.png"},
        {"textures/a.b/c", "images/textures/a.png"},  // cut at the first dot, even in a folder part
        {"rock", "images/rock.png"},
        {"a\\b\\c", "images/a/b/c.png"},
        {"a//b///c", "images/a/b/c.png"},
        {"up/x/../../y", "images/up/x.png"},  // cut at the first dot: ".." never survives
        {"../../etc/passwd", ""},            // nothing before the first dot
        {"/abs/x", "images/abs/x.png"},
        {"C:/win/x", "images/win/x.png"},
        {"C:\\win\\x", "images/win/x.png"},
        {"dev/CON", "images/dev/_CON.png"},
        {"dev/lpt1", "images/dev/_lpt1.png"},
        {"a:b/c", "images/a_b/c.png"},
        {"trailing/", "images/trailing.png"},
        {".hidden", ""},
        {"", ""},
        {"/", ""},
        {"./.", ""},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so the listing holds only this case's file.
        TempDir dir;
        kelvor::Image image = rgba_image();
        auto r = export_image(settings_in(dir.path()), c.name, image, {});
        // An empty expected path marks a name that must be refused with NoFileName and must leave
        // no file behind.
        if (*c.file == '\0') {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().kind, ExportFailure::Kind::NoFileName) << c.name;
            EXPECT_TRUE(files_below(dir.path()).empty()) << c.name;
        } else {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
            EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{c.file}) << c.name;
        }
    }
}

TEST(ExportPaths, ModelFoldersRawPathsAndMaterialFolders) {
    TempDir dir;
    const kelvor::Settings s = settings_in(dir.path());
    struct FolderCase {
        const char* name;
        const char* folder;
    };
    // The folder is models/ plus the name cut at its first dot, up to its last separator; for
    // example, "a/b.c/d.lwo" cuts to "a/b", which gives models/a. A name with no folder part uses
    // itself as the folder, and an empty name gives models itself.
    const FolderCase models[] = {
        {"props/box.lwo", "models/props"},
        {"box", "models/box"},
        {"box.lwo", "models/box"},
        {"a/b.c/d.lwo", "models/a"},
        {"/abs/m", "models/abs"},
        {"C:\\m", "models/m"},
        {"", "models"},
    };
    for (const FolderCase& c : models) {
        auto folder = model_export_folder(s, c.name);
        ASSERT_TRUE(folder.ok()) << c.name;
        EXPECT_EQ(fs::relative(*folder, dir.path()).generic_string(), c.folder) << c.name;
        // model_export_folder creates the folder it returns.
        EXPECT_TRUE(fs::is_directory(*folder)) << c.name;
    }

    // Raw names keep every dot; ".." becomes "__", a device name such as "nul" gains a leading
    // '_', and '?' becomes '_'.
    const FolderCase raws[] = {
        {"a/b/c.xyz", "raw_files/a/b/c.xyz"},
        {"a.b/c.d.e", "raw_files/a.b/c.d.e"},  // the whole name, not cut at a dot
        {"../x.bin", "raw_files/__/x.bin"},
        {"/abs/y.bin", "raw_files/abs/y.bin"},
        {"D:\\z.bin", "raw_files/z.bin"},
        {"nul.txt", "raw_files/_nul.txt"},
        {"q?.bin", "raw_files/q_.bin"},
    };
    for (const FolderCase& c : raws) {
        // With the last argument true, the test expects the file's parent folder to exist
        // afterwards.
        auto path = asset_export_path(s.output_directory, c.name, "raw_files", true);
        ASSERT_TRUE(path.ok()) << c.name;
        EXPECT_EQ(fs::relative(*path, dir.path()).generic_string(), c.folder) << c.name;
        EXPECT_TRUE(fs::is_directory(path->parent_path())) << c.name;
    }
    // Names with no file part are refused with NoFileName.
    for (const char* none : {"", "/", "./"}) {
        auto path = asset_export_path(s.output_directory, none, "raw_files", false);
        ASSERT_FALSE(path.ok()) << none;
        EXPECT_EQ(path.error().kind, ExportFailure::Kind::NoFileName);
    }

    // The user's own folder keeps a name that is no safe file name; only the
    // part taken from the material's name is made safe.
    const fs::path user = dir.path() / "a:b";
    ResourceEntry entry;
    // The expected folder shows that the 25 leading characters and the ".decl" ending are not part
    // of it, and that the colon becomes '_' while the user's "a:b" folder stays as given.
    entry.name = std::string(25, 'p') + "mats/stone:wet.decl";
    auto folder = material_export_folder(settings_in(user), entry, std::nullopt, true);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, user / "materials" / "mats" / "stone_wet");
    EXPECT_TRUE(fs::is_directory(*folder));
    // A given folder is returned unchanged and, with false as the last argument, is not created.
    auto given = material_export_folder(s, entry, dir.path() / "given", false);
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(*given, dir.path() / "given");
    EXPECT_FALSE(fs::exists(*given));

    // A folder that cannot be made: Io.
    std::ofstream(dir.path() / "blocker") << "x";
    // A plain file named "blocker" stands where the output folder should be, so creating the
    // models folder fails with kind Io.
    auto blocked = model_export_folder(settings_in(dir.path() / "blocker"), "m");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().kind, ExportFailure::Kind::Io);
}

TEST(WorldModels, ReferencePathFollowsTheModelFolderRule) {
    // The reference is the folder part and the last part plus ".cast", both cut at the first dot;
    // a name with no folder part repeats itself as the folder ("barrel/barrel.cast"), and
    // "props.v2/..." cuts to "props", which gives "props/props.cast".
    const std::pair<const char*, const char*> cases[] = {
        {"barrel", "barrel/barrel.cast"},
        {"props/barrel.model", "props/barrel.cast"},
        {"props.v2/barrel.model", "props/props.cast"},
        {"a/b/c.lwo", "a/b/c.cast"},
        {"/abs/x.model", "abs/x.cast"},
        {"C:/drive.model", "drive/drive.cast"},
        {"props/con.model", "props/_con.cast"},
    };
    for (const auto& [name, expected] : cases) {
        ResourceEntry e;
        e.name = name;
        auto path = model_reference_path(e);
        ASSERT_TRUE(path) << name;
        EXPECT_EQ(*path, expected) << name;
    }
    ResourceEntry nameless;
    // Nothing comes before the first dot, so there is no file name.
    nameless.name = ".model";
    auto none = model_reference_path(nameless);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ExportFailure::Kind::NoFileName);
}

TEST(ModelMaterialPaths, RelativePathRule) {
    struct Case {
        const char* target;
        const char* base;
        const char* expected;
    };
    // A target below the base becomes a plain relative path, and any other target climbs with ".."
    // per level. With an absolute target and a relative base, the target comes back unchanged;
    // with a relative target and an absolute base, the result is empty.
    for (const Case& c : std::vector<Case>{
             {"/o/models/props/_images/rock_d.png", "/o/models/props", "_images/rock_d.png"},
             {"/o/models/props/rock_d.png", "/o/models/props", "rock_d.png"},
             {"/o/materials/props/crate/rock_d.png", "/o/models/props", "../../materials/props/crate/rock_d.png"},
             {"/o/models/props/a/b/c.png", "/o/models", "props/a/b/c.png"},
             {"/o/x.png", "/o/models/props/deep", "../../../x.png"},
             {"out/materials/m/a.png", "out/models/p", "../../materials/m/a.png"},
             {"/o/materials/a.png", "out/models", "/o/materials/a.png"},
             {"out/materials/a.png", "/o/models", ""},
         }) {
        EXPECT_EQ(relative_texture_path(c.target, c.base), c.expected) << c.target << " from " << c.base;
    }
}

TEST(ExportImage, NormalMapOptionTable) {
    using P = ImageNormalMapProcessing;
    using K = ImageConvertOptions::Kind;
    struct Case {
        uint8_t kind;
        K open_gl;
        K direct_x;
    };
    // Kinds 1 and 2 rebuild Z (automatically or explicitly) and 3 and 4 also invert Y for OpenGL;
    // DirectX swaps the inversion. Kind 5 is outside the table and gives None.
    const Case cases[] = {
        {0, K::None, K::None},
        {1, K::AutoReconstructZ, K::AutoReconstructZInvertY},
        {2, K::ReconstructZ, K::ReconstructZInvertY},
        {3, K::AutoReconstructZInvertY, K::AutoReconstructZ},
        {4, K::ReconstructZInvertY, K::ReconstructZ},
        {5, K::None, K::None},
    };
    for (const Case& c : cases) {
        // No normal-map processing gives None for every kind.
        EXPECT_EQ(normal_map_option(c.kind, P::None).kind, K::None) << int(c.kind);
        EXPECT_EQ(normal_map_option(c.kind, P::OpenGl).kind, c.open_gl) << int(c.kind);
        EXPECT_EQ(normal_map_option(c.kind, P::DirectX).kind, c.direct_x) << int(c.kind);
    }
}

TEST(ExportImage, CpuTransformAndExtensions) {
    TempDir dir;
    kelvor::Settings s = settings_in(dir.path());
    // An automatic rebuild cannot be done on the CPU: refused before any file.
    for (uint8_t kind : {1, 3}) {
        kelvor::Image image = rgba_image();
        ImageExportOptions o;
        o.cpu_transform = true;
        o.normal_map_kind = kind;
        auto r = export_image(s, "n/normal", image, o);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, ExportFailure::Kind::NormalMapOnCpu);
    }
    EXPECT_TRUE(files_below(dir.path()).empty());

    // An explicit rebuild runs on the CPU: Z from X and Y.
    {
        kelvor::Image image = rgba_image(1, 1);
        // X and Y bytes of 0x80 sit at about zero after mapping to the range -1 to 1, so the
        // rebuilt Z is near 1 and its byte near 255. The image is changed in place, which is why
        // the test reads it after the export.
        std::memcpy(image.frame(0).data(), "\x80\x80\x00\xFF", 4);
        ImageExportOptions o;
        o.cpu_transform = true;
        o.normal_map_kind = 2;
        o.folder = dir.path() / "cpu";
        // With DDS as the file type, the file takes the last part of "n/flat" in the given folder.
        s.image_file_type = kelvor::ImageFileType::Dds;
        ASSERT_TRUE(export_image(s, "n/flat", image, o).ok());
        EXPECT_GE(image.frame(0).data()[2], 254);  // a flat normal points up
        EXPECT_TRUE(fs::exists(dir.path() / "cpu" / "flat.dds"));
    }

    // A given file name replaces the part after its last dot, or keeps it.
    s.image_file_type = kelvor::ImageFileType::Png;
    // false replaces "d" after the last dot and gives rock.png; true keeps it and gives
    // rock.d.png.
    for (bool append : {false, true}) {
        kelvor::Image image = rgba_image();
        ImageExportOptions o;
        o.folder = dir.path() / "names";
        o.file_name = "rock.d";
        o.append_extension = append;
        ASSERT_TRUE(export_image(s, "ignored", image, o).ok());
    }
    EXPECT_EQ(files_below(dir.path() / "names"), (std::vector<std::string>{"rock.d.png", "rock.png"}));

    // Pvr is refused by the writer: an Image failure, no file.
    s.image_file_type = kelvor::ImageFileType::Pvr;
    kelvor::Image image = rgba_image();
    // The writer refuses Pvr, so the failure is of kind Image and nothing appears under images.
    auto r = export_image(s, "p/x", image, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ExportFailure::Kind::Image);
    EXPECT_TRUE(files_below(dir.path() / "images").empty());
}

// Two assets that write one path at once leave one whole file, never a mix
// or a truncated one.
TEST(ExportImage, ConcurrentWritersOfOnePathLeaveOneWholeFile) {
    TempDir dir;
    const kelvor::Settings s = settings_in(dir.path());
    // Eight threads write the same name ten times each, every thread with its own fill value
    // t*16+1 (1, 17, ..., 113).
    constexpr int kWriters = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                auto image = kelvor::Image::create(64, 64, 1, ImageFormat::R8G8B8A8_UNORM);
                auto frame = image->create_frame();
                std::fill(frame->begin(), frame->end(), static_cast<uint8_t>(t * 16 + 1));
                if (!export_image(s, "same/name", *image, {}).ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Exactly one file remains; no leftover from any writer sits beside it.
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"images/same/name.png"});
    std::string out;
    // Python with Pillow decodes the PNG; one distinct pixel value across 64x64 shows the file
    // came whole from a single writer.
    ASSERT_EQ(kelvor::test::run_command(kelvor::test::python() +
                                            " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                            "im.load(); print(im.size, len(set(im.getdata())))\" " +
                                            (dir.path() / "images/same/name.png").string(),
                                        &out),
              0);
    EXPECT_EQ(out, "(64, 64) 1\n");
}

// A model with every kind of position a scale may touch, plus values it must leave alone: a
// normal, a bone's local scale and a Scale constraint's offset.
kelvor::Model model_with_every_position() {
    kelvor::Model m;
    kelvor::Mesh mesh(kelvor::VertexBuffer(0, 0, 0), {});
    auto [v, index] = mesh.vertices.add_vertex();
    v.set_position({1, 2, 3}).set_normal({0, 0, 1});
    kelvor::BlendShape shape;
    shape.vertex_positions[0] = {0.5f, 0, 0};
    mesh.blend_shapes.push_back(shape);
    m.meshes.push_back(std::move(mesh));
    kelvor::Hair hair;
    hair.segments = {1};
    hair.particles = {{1, 1, 1}, {2, 2, 2}};
    m.hairs.push_back(hair);
    kelvor::Bone bone;
    bone.local_position = {1, 0, 0};
    bone.world_position = {0, 1, 0};
    bone.local_scale = {3, 3, 3};
    m.skeleton.bones.push_back(bone);
    kelvor::IkHandle ik;
    ik.target_offset = kelvor::Vector3{0, 0, 4};
    m.skeleton.ik_handles.push_back(ik);
    kelvor::Constraint point;
    point.constraint_type = kelvor::ConstraintType::Point;
    point.offset = kelvor::ConstraintOffset::from_vector({1, 1, 1});
    m.skeleton.constraints.push_back(point);
    kelvor::Constraint scale;
    scale.constraint_type = kelvor::ConstraintType::Scale;
    scale.offset = kelvor::ConstraintOffset::from_vector({1, 1, 1});
    m.skeleton.constraints.push_back(scale);
    return m;
}

TEST(ExportModel, ScaleRules) {
    kelvor::Settings s = kelvor::default_settings();
    struct Case {
        bool auto_scale;
        std::optional<float> custom;
        std::optional<float> expected;
    };
    // With auto_scale on, a custom scale wins and the given 2.0 is the fallback; with it off, the
    // result is none whatever custom holds.
    const Case cases[] = {
        {true, std::nullopt, 2.0f},
        {true, 1.0f, 1.0f},
        {true, 0.5f, 0.5f},
        {false, 3.0f, std::nullopt},
        {false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        s.auto_scale = c.auto_scale;
        s.custom_scale = c.custom;
        EXPECT_EQ(model_export_scale(s, 2.0f), c.expected);
    }

    kelvor::Model m = model_with_every_position();
    // A factor of 2 doubles positions, offsets and particles, as the expectations below trace:
    // (1,2,3) becomes (2,4,6), the blend offset 0.5 becomes 1, and the IK offset 4 becomes 8.
    scale_model_positions(m, 2.0f);
    const auto v = m.meshes[0].vertices.vertex(0);
    EXPECT_EQ(v.position(), (kelvor::Vector3{2, 4, 6}));
    EXPECT_EQ(v.normal(), (kelvor::Vector3{0, 0, 1}));
    EXPECT_EQ(m.meshes[0].blend_shapes[0].vertex_positions.at(0), (kelvor::Vector3{1, 0, 0}));
    EXPECT_EQ(m.hairs[0].particles[1], (kelvor::Vector3{4, 4, 4}));
    EXPECT_EQ(m.skeleton.bones[0].local_position, (kelvor::Vector3{2, 0, 0}));
    EXPECT_EQ(m.skeleton.bones[0].world_position, (kelvor::Vector3{0, 2, 0}));
    // The local scale, the normal and the Scale constraint's offset keep their values; only the
    // Point constraint's offset doubles.
    EXPECT_EQ(m.skeleton.bones[0].local_scale, (kelvor::Vector3{3, 3, 3}));
    EXPECT_EQ(*m.skeleton.ik_handles[0].target_offset, (kelvor::Vector3{0, 0, 8}));
    EXPECT_EQ(m.skeleton.constraints[0].offset.vector, (kelvor::Vector3{2, 2, 2}));
    EXPECT_EQ(m.skeleton.constraints[1].offset.vector, (kelvor::Vector3{1, 1, 1}));
}

TEST(ExportModel, FileTypesHairOnlyAndFailures) {
    TempDir dir;
    kelvor::Settings s = settings_in(dir.path());
    // Three file types are requested; the expected listing shows OBJ also brings its .mtl file.
    s.model_settings = kelvor::model_flags::kObj | kelvor::model_flags::kSmd | kelvor::model_flags::kCast;

    kelvor::Model full = model_with_every_position();
    full.skeleton.ik_handles.clear();
    full.skeleton.constraints.clear();
    auto folder = model_export_folder(s, "props/box.lwo");
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(export_model(s, "props/box.lwo", full, {*folder, std::nullopt, 2.0f}).ok());
    EXPECT_EQ(files_below(*folder), (std::vector<std::string>{"box.cast", "box.mtl", "box.obj", "box.smd"}));

    // Hair only: only the cast file.
    kelvor::Model hair;
    hair.hairs.push_back({std::nullopt, {1}, {{0, 0, 0}, {0, 0, 1}}, std::nullopt});
    // The folder does not exist yet, so the export fails; export_model does not create its own
    // folder.
    ASSERT_TRUE(export_model(s, "h", hair, {dir.path() / "hair", std::nullopt, 2.0f}).ok() == false);
    fs::create_directories(dir.path() / "hair");
    ASSERT_TRUE(export_model(s, "h", hair, {dir.path() / "hair", std::nullopt, 2.0f}).ok());
    // A model with only hair gets the cast file alone; OBJ and SMD are skipped.
    EXPECT_EQ(files_below(dir.path() / "hair"), std::vector<std::string>{"h.cast"});

    // No file name.
    auto none = export_model(s, ".x", full, {*folder, std::nullopt, 2.0f});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, ExportFailure::Kind::NoFileName);
}

}  // namespace
}  // namespace evil_within
