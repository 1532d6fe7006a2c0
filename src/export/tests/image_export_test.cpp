// Image entries of every format code of both flavours, exported as DDS, PNG,
// TIFF and TGA and read back by Pillow. Plain formats are compared with the
// entry's own pixel values; block formats with Pillow's decoding of the
// entry's blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "decoders/image/image_entry.hpp"
#include "export/export_routines.hpp"
#include "export/image_export.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using kelvor::ImageFileType;
using kelvor::test::TempDir;
using kelvor::test::game::ImageCode;
using kelvor::test::game::image_codes;
using kelvor::test::game::image_entry_bytes;
using kelvor::test::game::image_pixels;

constexpr uint32_t kWidth = 10;
constexpr uint32_t kHeight = 6;

float half_to_float(uint16_t h) {
    const uint32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    float v = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                            : std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    return (h & 0x8000) ? -v : v;
}

uint8_t to_unorm8(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// The entry's pixels as 8-bit RGBA, the values a texture sampler returns
// (missing colours 0, missing alpha 255), for the plain formats.
std::vector<uint8_t> plain_rgba(const ImageCode& code, const std::vector<uint8_t>& pixels) {
    const size_t count = size_t{kWidth} * kHeight;
    std::vector<uint8_t> out(count * 4);
    for (size_t i = 0; i < count; ++i) {
        float c[4] = {0, 0, 0, 1};
        const uint8_t* p = pixels.data() + i * code.block_bytes;
        switch (code.dxgi) {
            case 2: std::memcpy(c, p, 16); break;
            case 10:
            case 34:
                for (uint32_t k = 0; k < code.block_bytes / 2; ++k)
                    c[k] = half_to_float(static_cast<uint16_t>(p[2 * k] | p[2 * k + 1] << 8));
                break;
            default:
                for (uint32_t k = 0; k < code.block_bytes; ++k) c[k] = p[k] / 255.0f;
        }
        for (int k = 0; k < 4; ++k) out[i * 4 + k] = to_unorm8(c[k]);
    }
    return out;
}

std::vector<uint8_t> from_hex(const std::string& hex) {
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

// Pillow's pixels of any mode as RGBA.
std::vector<uint8_t> as_rgba(const std::string& mode, const std::vector<uint8_t>& pixels) {
    const size_t channels = mode == "L" ? 1 : mode == "LA" ? 2 : mode == "RGB" ? 3 : 4;
    const size_t count = pixels.size() / channels;
    std::vector<uint8_t> out(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = pixels.data() + i * channels;
        uint8_t* o = out.data() + i * 4;
        if (channels == 1) {
            o[0] = p[0];
            o[1] = 0;
            o[2] = 0;
            o[3] = 255;
        } else {
            o[0] = p[0];
            o[1] = p[1];
            o[2] = channels >= 3 ? p[2] : 0;
            o[3] = channels == 4 ? p[3] : 255;
        }
    }
    return out;
}

struct Export {
    const ImageCode* code;
    ImageFileType type;
    fs::path file;
};

int pillow_bcn_number(uint32_t dxgi) {
    switch (dxgi) {
        case 71: return 1;
        case 77: return 3;
        case 80: return 4;
        case 83: return 5;
        case 95: return 6;
        case 98: return 7;
        default: return 0;
    }
}

TEST(ImageExport, EveryCodeAndFileTypeReadsBackAsTheEntry) {
    TempDir dir;
    // Entries lie in a data file of each flavour: the big-endian flavour
    // reads from its index file, the little-endian one from the .pkr file
    // beside the index's folder.
    const fs::path tango = dir.path() / "game/base/images.tangoresource";
    const fs::path ptr = dir.path() / "game/base/ptr/images.ptr";
    const fs::path pkr = dir.path() / "game/base/images.pkr";
    fs::create_directories(ptr.parent_path());
    std::map<bool, std::vector<uint8_t>> data;
    std::vector<std::pair<const ImageCode*, ResourceEntry>> entries;
    std::map<const ImageCode*, std::vector<uint8_t>> pixels;
    for (const ImageCode& code : image_codes()) {
        pixels[&code] = image_pixels(code, kWidth, kHeight, code.code);
        const auto bytes = image_entry_bytes(code.little_endian, code.code, kWidth, kHeight, pixels[&code]);
        auto& file = data[code.little_endian];
        ResourceEntry e;
        e.name = std::string("textures/") + (code.little_endian ? "le_" : "be_") + std::to_string(code.code) + ".tga";
        e.container = std::make_shared<const fs::path>(code.little_endian ? ptr : tango);
        e.offset = static_cast<uint32_t>(file.size());
        e.stored_size = e.size = static_cast<uint32_t>(bytes.size());
        e.in_pkr = code.little_endian;
        file.insert(file.end(), bytes.begin(), bytes.end());
        entries.emplace_back(&code, std::move(e));
    }
    std::ofstream(tango, std::ios::binary).write(reinterpret_cast<const char*>(data[false].data()), data[false].size());
    std::ofstream(pkr, std::ios::binary).write(reinterpret_cast<const char*>(data[true].data()), data[true].size());

    // Export every entry in every file type; the normal-map setting is off
    // here so BC5 keeps its two channels (the rebuild has its own test).
    std::vector<Export> exports;
    for (ImageFileType type : {ImageFileType::Dds, ImageFileType::Png, ImageFileType::Tiff, ImageFileType::Tga}) {
        kelvor::Settings settings = kelvor::default_settings();
        settings.output_directory = (dir.path() / "out").string();
        settings.image_file_type = type;
        settings.image_normal_map_processing = kelvor::ImageNormalMapProcessing::None;
        for (const auto& [code, entry] : entries) {
            auto r = export_image_asset(entry, settings, std::nullopt);
            ASSERT_TRUE(r.ok()) << entry.name << " as " << kelvor::extension(type) << ": " << r.error().message();
            const std::string stem = fs::path(entry.name.str()).stem().string();
            const fs::path file = dir.path() / "out/images/textures" / (stem + "." + std::string(kelvor::extension(type)));
            ASSERT_TRUE(fs::is_regular_file(file)) << file;
            exports.push_back({code, type, file});
        }
    }

    // One Pillow run reads every file (and a DDS payload where Pillow has
    // no decoder for the format) and decodes the entries' blocks.
    std::ostringstream requests;
    for (const Export& e : exports) requests << (e.type == ImageFileType::Dds ? "file_or_dds" : "file") << '\t' << e.file.string() << '\n';
    std::vector<const ImageCode*> block_codes;
    for (const auto& [code, entry] : entries) {
        if (code->block == 1) continue;
        const fs::path blocks = dir.path() / ("blocks_" + std::to_string(block_codes.size()));
        std::ofstream(blocks, std::ios::binary)
            .write(reinterpret_cast<const char*>(pixels[code].data()), static_cast<std::streamsize>(pixels[code].size()));
        requests << "bcn\t" << pillow_bcn_number(code->dxgi) << '\t' << 12 << '\t' << 8 << '\t' << blocks.string() << '\n';
        block_codes.push_back(code);
    }
    const fs::path list = dir.write("requests.txt", requests.str());
    std::string output;
    const fs::path script = kelvor::test::source_dir() / "src/export/tests/image_readback.py";
    ASSERT_EQ(kelvor::test::run_command(kelvor::test::python() + " " + script.string() + " " + list.string(), &output), 0);
    std::istringstream lines(output);
    std::vector<nlohmann::json> answers;
    for (std::string line; std::getline(lines, line);) answers.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(answers.size(), exports.size() + block_codes.size());

    // The expected RGBA of each code, over the image's own size.
    std::map<const ImageCode*, std::vector<uint8_t>> expected;
    for (const auto& [code, entry] : entries)
        if (code->block == 1) expected[code] = plain_rgba(*code, pixels[code]);
    for (size_t i = 0; i < block_codes.size(); ++i) {
        const auto& answer = answers[exports.size() + i];
        ASSERT_FALSE(answer.contains("error")) << answer.dump();
        expected[block_codes[i]] = as_rgba(answer["mode"], from_hex(answer["pixels"]));
    }

    for (size_t i = 0; i < exports.size(); ++i) {
        const Export& e = exports[i];
        const nlohmann::json& answer = answers[i];
        const std::string what = std::string(kelvor::extension(e.type)) + " of code " + std::to_string(e.code->code) +
                                 (e.code->little_endian ? " (little-endian)" : " (big-endian)");
        ASSERT_FALSE(answer.contains("error")) << what << ": " << answer.dump();
        const uint32_t width = e.code->block == 4 ? 12 : kWidth;
        const uint32_t height = e.code->block == 4 ? 8 : kHeight;
        EXPECT_EQ(answer["size"], (nlohmann::json{width, height})) << what;
        if (answer["mode"] == "raw") {
            // A DDS of a format Pillow has no decoder for: the stored pixels
            // follow the header unchanged.
            EXPECT_EQ(from_hex(answer["pixels"]), pixels[e.code]) << what;
            continue;
        }
        const std::vector<uint8_t> got = as_rgba(answer["mode"], from_hex(answer["pixels"]));
        const std::vector<uint8_t>& want = expected[e.code];
        ASSERT_EQ(got.size(), want.size()) << what;
        // Single-channel files carry only red.
        const bool red_only = answer["mode"] == "L";
        const int tolerance = e.code->block == 1 ? 1 : 2;
        int worst = 0;
        for (size_t p = 0; p < got.size(); ++p) {
            if (red_only && p % 4 != 0) continue;
            worst = std::max(worst, std::abs(int(got[p]) - int(want[p])));
        }
        EXPECT_LE(worst, tolerance) << what << " mode " << answer["mode"];
    }
}

// The automatic normal-map rebuild of the export: a BC5 image gets Z from
// X and Y; the other formats are left as they are.
TEST(ImageExport, Bc5NormalMapsGetTheirZRebuilt) {
    TempDir dir;
    const ImageCode* bc5 = nullptr;
    for (const ImageCode& c : image_codes())
        if (c.dxgi == 83) bc5 = &c;
    ASSERT_NE(bc5, nullptr);
    // Blocks whose two channels are flat at 128 (X = Y = 0): Z points up.
    std::vector<uint8_t> blocks(12 / 4 * 8 / 4 * 16, 0);
    for (size_t b = 0; b < blocks.size(); b += 8) blocks[b] = blocks[b + 1] = 128;
    auto image = decode_image_entry(image_entry_bytes(true, 21, kWidth, kHeight, blocks), true);
    ASSERT_TRUE(image.ok());
    kelvor::Settings settings = kelvor::default_settings();
    settings.output_directory = dir.path().string();
    settings.image_file_type = ImageFileType::Tga;
    ImageExportOptions options;
    options.normal_map_kind = 1;
    ASSERT_TRUE(export_image(settings, "n/flat", *image, options).ok());
    std::string out;
    ASSERT_EQ(kelvor::test::run_command(kelvor::test::python() +
                                            " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
                                            "print(sorted(set(im.getdata())))\" " +
                                            (dir.path() / "images/n/flat.tga").string(),
                                        &out),
              0);
    // X and Y near 128, Z near 255.
    EXPECT_TRUE(out.find("(128, 128, 255, 255)") != std::string::npos ||
                out.find("(128, 128, 254, 255)") != std::string::npos ||
                out.find("(127, 127, 255, 255)") != std::string::npos)
        << out;
}

}  // namespace
}  // namespace evil_within
