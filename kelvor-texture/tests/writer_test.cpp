/*
 * Tests the DDS, TGA, PNG and TIFF writers and the refusals of Image::save. Images come from
 * pattern or from_pixels. They are encoded either into a MemorySink through write_image, so header
 * bytes can be compared directly, or saved to disk. Saved files are read back by a Python script,
 * image_oracle.py, which prints "key value" lines: through Pillow in "pillow" mode, or by parsing
 * chunks and tags in "png" and "tiff" mode. PNG, TGA and TIFF store only the top level of at most
 * six frames stacked vertically, which stacked reproduces, while DDS stores every level of every
 * frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_writer.hpp"
#include "kelvor/texture/srgb_profile.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using kelvor::Image;
using kelvor::ImageError;
using kelvor::ImageFileType;
using kelvor::ImageFormat;
using kelvor::MemorySink;

namespace {

using Bytes = std::vector<uint8_t>;

// An image whose bytes are a deterministic pattern (different per frame),
// with runs of equal pixels so run-length packets appear.
Image pattern(uint32_t w, uint32_t h, ImageFormat f, uint32_t frames = 1, uint32_t mips = 1) {
    // Every frame is filled over its full size, lower levels included.
    auto image = Image::create(w, h, mips, f);
    EXPECT_TRUE(image.ok()) << image.error().to_string();
    for (uint32_t i = 0; i < frames; ++i) {
        auto bytes = image->create_frame();
        EXPECT_TRUE(bytes.ok());
        for (size_t k = 0; k < bytes->size(); ++k) {
            // Bytes in the same 24-byte block share a value for each byte position, giving runs of
            // six equal RGBA pixels. Every third block is XORed with the byte index, breaking its
            // run, and the frame index adds 101 per frame, so frames differ.
            const size_t block = k / 24;  // runs of a few equal pixels
            (*bytes)[k] = static_cast<uint8_t>((block * 37 + (k % 4) * 11 + i * 101) ^ (block % 3 ? 0 : k));
        }
    }
    return std::move(*image);
}

// Builds a one-level, one-frame image whose frame is exactly the given bytes. push_frame refuses a
// buffer shorter than the frame size.
Image from_pixels(uint32_t w, uint32_t h, ImageFormat f, const Bytes& bytes) {
    auto image = Image::create(w, h, 1, f);
    EXPECT_TRUE(image.ok());
    EXPECT_TRUE(image->push_frame(bytes).ok());
    return std::move(*image);
}

Bytes encode(const Image& image, ImageFileType type) {
    MemorySink sink;
    auto r = kelvor::write_image(image, sink, type);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return sink.bytes();
}

// Reads through memcpy so offsets need no alignment. The value is in host byte order.
uint32_t u32_at(const Bytes& b, size_t offset) {
    uint32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

// The top levels of the first six frames, one below the other.
Bytes stacked(const Image& image) {
    Bytes out;
    const size_t top = image.top_level_size();
    for (size_t i = 0; i < std::min<size_t>(image.frame_count(), 6); ++i)
        out.insert(out.end(), image.frame(i).data(), image.frame(i).data() + top);
    return out;
}

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// Runs the Python oracle; one entry per output line, keyed by its first word
// (repeated keys are joined with newlines).
std::map<std::string, std::string> oracle(const std::string& mode, const fs::path& path) {
    const fs::path script = kelvor::test::source_dir() / "kelvor-texture/tests/image_oracle.py";
    std::string out;
    const int status =
        kelvor::test::run_command(kelvor::test::python() + " " + script.string() + " " + mode + " '" + path.string() + "'", &out);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> facts;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        auto& slot = facts[key];
        // The first value for a key starts the string, and later values are joined with a newline.
        slot += (slot.empty() ? "" : "\n") + value;
    }
    return facts;
}

// Saves to dir/name. Tests that reuse one name overwrite the previous file before reading it back.
fs::path save(const kelvor::test::TempDir& dir, const Image& image, ImageFileType type, const std::string& name) {
    const fs::path path = dir.path() / name;
    auto r = image.save(path, type);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error().to_string();
    return path;
}

// Pillow's RGBA bytes for B, G, R, A pixels.
Bytes bgra_to_rgba(Bytes b) {
    for (size_t i = 0; i + 3 < b.size(); i += 4) std::swap(b[i], b[i + 2]);
    return b;
}

}  // namespace

// Each case lists the expected header flags, pitch or linear size, fourcc, pixel-format flags,
// caps, caps2, the five words of the optional extended header, and the payload size. Uncompressed
// cases set flag 0x8 and give a row pitch (16 x 4 bytes = 64). Block cases set 0x80000 and give
// the top level's size, for example 64 x 64 BC1 blocks x 8 = 32768. The 256 x 256 BC1 chain totals
// 43704 because its last three levels each take one 8-byte block. Six frames become a cube with
// caps2 0xFE00, and seven frames do not.
TEST(DdsWriter, Headers) {
    struct Case {
        const char* name;
        Image image;
        uint32_t flags, pitch, fourcc, pf_flags, caps, caps2;
        std::vector<uint32_t> dx10;  // empty: legacy header
        size_t data_size;
    };
    std::vector<Case> cases;
    cases.push_back({"rgba8", pattern(16, 8, ImageFormat::R8G8B8A8_UNORM), 0x1007 | 0x8 | 0x20000, 64, 0x30315844, 4,
                     0x401008, 0, {28, 3, 0, 1, 0}, 512});
    cases.push_back({"bc1 mips", pattern(256, 256, ImageFormat::BC1_UNORM, 1, 9), 0x1007 | 0x80000 | 0x20000, 32768,
                     0x31545844, 4, 0x401008, 0, {}, 43704});
    cases.push_back({"bc1 two frames", pattern(8, 8, ImageFormat::BC1_UNORM, 2), 0xA1007, 32, 0x30315844, 4, 0x401008,
                     0, {71, 3, 0, 2, 0}, 64});
    cases.push_back({"rgba8 cube", pattern(4, 4, ImageFormat::R8G8B8A8_UNORM, 6), 0x21007 | 0x8, 16, 0x30315844, 4,
                     0x401008, 0xFE00, {28, 3, 4, 1, 0}, 6 * 64});
    cases.push_back({"bc3 cube legacy", pattern(4, 4, ImageFormat::BC3_UNORM, 6), 0xA1007, 16, 0x35545844, 4, 0x401008,
                     0xFE00, {}, 96});
    cases.push_back({"bc5 seven frames", pattern(4, 4, ImageFormat::BC5_UNORM, 7), 0xA1007, 16, 0x30315844, 4,
                     0x401008, 0, {83, 3, 0, 7, 0}, 112});
    cases.push_back({"bc4", pattern(5, 3, ImageFormat::BC4_UNORM), 0xA1007, 16, 0x31495441, 4, 0x401008, 0, {}, 16});
    cases.push_back({"r1 pitch", pattern(10, 2, ImageFormat::R1_UNORM), 0x21007 | 0x8, 2, 0x30315844, 4, 0x401008, 0,
                     {66, 3, 0, 1, 0}, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = encode(c.image, ImageFileType::Dds);
        ASSERT_GE(b.size(), 128u);
        // The header is the 4-byte magic followed by the 124-byte header, 128 bytes in all.
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "DDS ");
        EXPECT_EQ(u32_at(b, 4), 124u);
        EXPECT_EQ(u32_at(b, 8), c.flags);
        EXPECT_EQ(u32_at(b, 12), c.image.height());
        EXPECT_EQ(u32_at(b, 16), c.image.width());
        EXPECT_EQ(u32_at(b, 20), c.pitch);
        EXPECT_EQ(u32_at(b, 24), 1u);
        EXPECT_EQ(u32_at(b, 28), c.image.mipmaps());
        EXPECT_EQ(u32_at(b, 76), 32u);
        EXPECT_EQ(u32_at(b, 80), c.pf_flags);
        EXPECT_EQ(u32_at(b, 84), c.fourcc);
        EXPECT_EQ(u32_at(b, 108), c.caps);
        EXPECT_EQ(u32_at(b, 112), c.caps2);
        // The 20-byte extended header, when present, moves the pixel data from offset 128 to 148.
        const size_t data = c.dx10.empty() ? 128 : 148;
        for (size_t i = 0; i < c.dx10.size(); ++i) EXPECT_EQ(u32_at(b, 128 + i * 4), c.dx10[i]) << i;
        ASSERT_EQ(b.size(), data + c.data_size);
        Bytes all;
        // The payload must be every frame's full bytes, lower levels included, in frame order.
        for (const auto& f : c.image.frames()) all.insert(all.end(), f.bytes().begin(), f.bytes().end());
        EXPECT_TRUE(std::equal(all.begin(), all.end(), b.begin() + data));
    }
}

// Plain RGB is written without the extended header. It uses pixel-format flags 0x40, no fourcc, 24
// bits, and red, green and blue masks rising from the lowest byte, with no alpha mask. The payload
// is the 6 pixel bytes.
TEST(DdsWriter, LegacyRgbHeaderCarriesRedFirstMasks) {
    const Image image = from_pixels(2, 1, ImageFormat::R8G8B8, {10, 20, 30, 40, 50, 60});
    const Bytes b = encode(image, ImageFileType::Dds);
    EXPECT_EQ(u32_at(b, 80), 0x40u);
    EXPECT_EQ(u32_at(b, 84), 0u);
    EXPECT_EQ(u32_at(b, 88), 24u);
    EXPECT_EQ(u32_at(b, 92), 0xFFu);
    EXPECT_EQ(u32_at(b, 96), 0xFF00u);
    EXPECT_EQ(u32_at(b, 100), 0xFF0000u);
    EXPECT_EQ(u32_at(b, 104), 0u);
    EXPECT_EQ(b.size(), 128u + 6);
}

// Each file is written under its own name and read back through Pillow, which must report the
// expected mode and pixels.
TEST(DdsWriter, PillowReadsThePixels) {
    kelvor::test::TempDir dir;
    // A solid red BC1 block (both end points 0xF800, all indices 0).
    const Bytes red_block = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Image image;
        std::string mode;
        Bytes pixels;
    };
    std::vector<Case> cases;
    cases.push_back({"rgb legacy", from_pixels(2, 1, ImageFormat::R8G8B8, {10, 20, 30, 40, 50, 60}), "RGB",
                     {10, 20, 30, 40, 50, 60}});
    // The solid-red block decodes to 16 opaque red pixels.
    Bytes red;
    for (int i = 0; i < 16; ++i) red.insert(red.end(), {255, 0, 0, 255});
    cases.push_back({"bc1 legacy", from_pixels(4, 4, ImageFormat::BC1_UNORM, red_block), "RGBA", red});
    Image rgba = pattern(3, 2, ImageFormat::R8G8B8A8_UNORM);
    // The pixels are captured before the image is moved into the case.
    const Bytes rgba_pixels = stacked(rgba);
    cases.push_back({"rgba dx10", std::move(rgba), "RGBA", rgba_pixels});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = save(dir, c.image, ImageFileType::Dds, std::string(c.name) + ".dds");
        auto facts = oracle("pillow", path);
        EXPECT_EQ(facts["format"], "DDS");
        EXPECT_EQ(facts["mode"], c.mode);
        EXPECT_EQ(facts["pixels"], hex(c.pixels));
    }
}

// Each case is one grey row and its expected run-length packets. A packet byte with the high bit
// set is a run of (low 7 bits + 1) copies of the next pixel; a clear high bit announces that many
// literal pixels. Runs of two are already packed as runs ("A A B" gives 0x81 A, then 0x00 B). 200
// equal pixels split into a run of 128 (0xFF) and one of 72 (0xC7). 130 distinct pixels become a
// literal packet of 128 and one of 2.
TEST(TgaWriter, Packets) {
    struct Case {
        const char* name;
        Bytes row;  // grey pixels of one row
        Bytes packets;
    };
    const uint8_t A = 7, B = 9;
    Bytes equal200(200, A);
    Bytes alternating;
    for (int i = 0; i < 130; ++i) alternating.push_back(static_cast<uint8_t>(i));
    Bytes alternating_packets = {0x7F};
    alternating_packets.insert(alternating_packets.end(), alternating.begin(), alternating.begin() + 128);
    alternating_packets.insert(alternating_packets.end(), {0x01, 128, 129});
    Case cases[] = {
        {"one pixel", {A}, {0x80, A}},
        {"A B B B", {A, B, B, B}, {0x00, A, 0x82, B}},
        {"A A B", {A, A, B}, {0x81, A, 0x00, B}},
        {"A B", {A, B}, {0x01, A, B}},
        {"A B B", {A, B, B}, {0x00, A, 0x81, B}},
        {"A B B A", {A, B, B, A}, {0x00, A, 0x81, B, 0x00, A}},
        {"A B C", {A, B, 3}, {0x02, A, B, 3}},
        {"200 equal", equal200, {0xFF, A, 0xC7, A}},
        {"130 different", alternating, alternating_packets},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = from_pixels(static_cast<uint32_t>(c.row.size()), 1, ImageFormat::R8_UNORM, c.row);
        const Bytes b = encode(image, ImageFileType::Tga);
        ASSERT_GE(b.size(), 18u);
        // The expected 18-byte header carries the width little-endian at bytes 12 and 13, a height
        // of 1, 8 bits per pixel, and descriptor 0x20.
        const Bytes header = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c.row.size()),
                              static_cast<uint8_t>(c.row.size() >> 8), 1, 0, 8, 0x20};
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 18), header);
        EXPECT_EQ(Bytes(b.begin() + 18, b.end()), c.packets);
    }
}

// Each image has two levels, but only the top level of each frame is read back. The height is 5
// rows per frame, capped at six frames, so 7 frames still give 30 rows. Pillow returns BGRA data
// as RGBA, so the expected bytes are swapped; single-channel data comes back as L unchanged.
TEST(TgaWriter, PillowReadsStackedFrames) {
    kelvor::test::TempDir dir;
    struct Case {
        ImageFormat format;
        uint32_t frames;
        std::string mode;
    } cases[] = {
        {ImageFormat::B8G8R8A8_UNORM, 1, "RGBA"},
        {ImageFormat::B8G8R8A8_UNORM_SRGB, 6, "RGBA"},
        {ImageFormat::B8G8R8A8_UNORM, 7, "RGBA"},
        {ImageFormat::R8_UNORM, 3, "L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kelvor::image_format_name(c.format));
        SCOPED_TRACE(c.frames);
        const Image image = pattern(37, 5, c.format, c.frames, 2);
        const fs::path path = save(dir, image, ImageFileType::Tga, "out.tga");
        auto facts = oracle("pillow", path);
        EXPECT_EQ(facts["mode"], c.mode);
        EXPECT_EQ(facts["size"], "37 " + std::to_string(5 * std::min<uint32_t>(c.frames, 6)));
        const Bytes expected = c.mode == "RGBA" ? bgra_to_rgba(stacked(image)) : stacked(image);
        EXPECT_EQ(facts["pixels"], hex(expected));
    }
}

// TGA sides must fit 16 bits, so both a 70000-wide image and four 20000-row frames stacked to
// 80000 rows are refused. The error reports the stacked size, and no frames gives a height of 0.
// TGA refuses RGBA8, while PNG and TIFF refuse BGRA8. TIFF without frames reports invalid data
// instead, and PVR is not written at all.
TEST(ImageSave, RefusalsCreateNoFile) {
    kelvor::test::TempDir dir;
    struct Case {
        const char* name;
        Image image;
        ImageFileType type;
        ImageError error;
    };
    std::vector<Case> cases;
    cases.push_back({"tga too wide", pattern(70000, 1, ImageFormat::R8_UNORM), ImageFileType::Tga,
                     ImageError::invalid_dimensions(70000, 1)});
    cases.push_back({"tga too tall when stacked", pattern(1, 20000, ImageFormat::R8_UNORM, 4), ImageFileType::Tga,
                     ImageError::invalid_dimensions(1, 80000)});
    cases.push_back({"tga without frames", std::move(*Image::create(4, 4, 1, ImageFormat::R8_UNORM)),
                     ImageFileType::Tga, ImageError::invalid_dimensions(4, 0)});
    cases.push_back({"tga format", pattern(4, 4, ImageFormat::R8G8B8A8_UNORM), ImageFileType::Tga,
                     ImageError::unsupported_file_type_format(ImageFileType::Tga, ImageFormat::R8G8B8A8_UNORM)});
    cases.push_back({"png format", pattern(4, 4, ImageFormat::B8G8R8A8_UNORM), ImageFileType::Png,
                     ImageError::unsupported_file_type_format(ImageFileType::Png, ImageFormat::B8G8R8A8_UNORM)});
    cases.push_back({"tiff format", pattern(4, 4, ImageFormat::B8G8R8A8_UNORM), ImageFileType::Tiff,
                     ImageError::unsupported_file_type_format(ImageFileType::Tiff, ImageFormat::B8G8R8A8_UNORM)});
    cases.push_back({"tiff without frames", std::move(*Image::create(4, 4, 1, ImageFormat::R8_UNORM)),
                     ImageFileType::Tiff, ImageError::invalid_data()});
    cases.push_back({"pvr", pattern(4, 4, ImageFormat::R8_UNORM), ImageFileType::Pvr, ImageError::unsupported()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "refused.out";
        auto r = c.image.save(path, c.type);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error) << r.error().to_string();
        // A refusal must not leave even an empty file behind.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    // An existing file of the same name is left as it was.
    const fs::path existing = dir.write("keep.png", "old");
    EXPECT_FALSE(pattern(4, 4, ImageFormat::B8G8R8A8_UNORM).save(existing, ImageFileType::Png).ok());
    EXPECT_EQ(kelvor::test::read_file(existing), "old");
    // A folder that does not exist is an I/O error.
    auto missing = pattern(4, 4, ImageFormat::R8_UNORM).save(dir.path() / "no" / "such.png", ImageFileType::Png);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ImageError::Kind::Io);
}

// For each extension, a name of the longest allowed length is saved. Exactly four distinct files
// must result.
TEST(ImageSave, LongestLegalFileNamesAreWritten) {
    kelvor::test::TempDir dir;
    const Image image = pattern(4, 4, ImageFormat::R8_UNORM);
    for (auto [type, extension] : {std::pair{ImageFileType::Dds, ".dds"}, std::pair{ImageFileType::Png, ".png"},
                                   std::pair{ImageFileType::Tiff, ".tiff"}, std::pair{ImageFileType::Tga, ".tga"}}) {
        const fs::path path = dir.path() / kelvor::test::longest_file_name(extension);
        auto r = image.save(path, type);
        ASSERT_TRUE(r.ok()) << extension << ": " << r.error().to_string();
        EXPECT_TRUE(fs::is_regular_file(path)) << extension;
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) (void)e, ++files;
    EXPECT_EQ(files, 4u);
}

// Each image is 13 x 3 with two frames, so the file is 13 x 6. The leading "6 " of each case's
// ihdr string is dropped by substr(2); only the bit depth and colour type are taken from it. At 1
// bit per pixel, 13 pixels pad to 2 bytes per row.
TEST(PngWriter, PillowReadsEveryFormat) {
    kelvor::test::TempDir dir;
    struct Case {
        ImageFormat format;
        std::string mode;
        std::string ihdr;  // width height depth colour
    } cases[] = {
        {ImageFormat::R8G8B8A8_UNORM, "RGBA", "6 8 6"},      {ImageFormat::R8G8B8A8_UNORM_SRGB, "RGBA", "6 8 6"},
        {ImageFormat::R8G8_UNORM, "LA", "6 8 4"},            {ImageFormat::R8_UNORM, "L", "6 8 0"},
        {ImageFormat::R1_UNORM, "1", "6 1 0"},               {ImageFormat::R16_UNORM, "I", "6 16 0"},
        {ImageFormat::R16G16_UNORM, "", "6 16 4"},           {ImageFormat::R16G16B16A16_UNORM, "", "6 16 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kelvor::image_format_name(c.format));
        // 13 x 3 with 2 levels and 2 frames: rows of the 1-bit image are padded.
        const Image image = pattern(13, 3, c.format, 2, 2);
        const fs::path path = save(dir, image, ImageFileType::Png, "out.png");
        auto raw = oracle("png", path);
        EXPECT_EQ(raw["ihdr"], "13 6 " + c.ihdr.substr(2));
        // Samples in file order: 16-bit ones big-endian.
        Bytes expected = stacked(image);
        // PNG stores 16-bit samples big-endian, so each little-endian pair in the frame is swapped
        // before comparing.
        if (c.ihdr.find(" 16 ") != std::string::npos)
            for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
        EXPECT_EQ(raw["samples"], hex(expected));
        EXPECT_EQ(raw["tEXt"], "Software=Exported by KelvorLib\nAuthor=Brennic");
        // Only the sRGB format gets an sRGB chunk, and its value must be 0.
        EXPECT_EQ(raw.count("sRGB"), c.format == ImageFormat::R8G8B8A8_UNORM_SRGB ? 1u : 0u);
        if (c.format == ImageFormat::R8G8B8A8_UNORM_SRGB) {
            EXPECT_EQ(raw["sRGB"], "0");
        }
        if (c.mode.empty()) continue;  // Pillow has no 16-bit colour modes
        auto facts = oracle("pillow", path);
        EXPECT_EQ(facts["mode"], c.mode);
        EXPECT_EQ(facts["text"], "Software=Exported by KelvorLib\nAuthor=Brennic");
        // Pixels are compared only for modes whose bytes match the stacked frame data. 1-bit and
        // 16-bit grey images are checked through the raw samples alone.
        if (c.mode == "RGBA" || c.mode == "LA" || c.mode == "L") {
            EXPECT_EQ(facts["pixels"], hex(stacked(image)));
        }
    }
}

// The frame holds 0x1234 little-endian. The file must store it as 12 34, and Pillow returns it as
// a 32-bit value.
TEST(PngWriter, SixteenBitSampleByteOrder) {
    kelvor::test::TempDir dir;
    const Image image = from_pixels(1, 1, ImageFormat::R16_UNORM, {0x34, 0x12});
    const fs::path path = save(dir, image, ImageFileType::Png, "one.png");
    EXPECT_EQ(oracle("png", path)["samples"], "1234");
    EXPECT_EQ(oracle("pillow", path)["pixels"], "34120000");  // the value 0x1234 as Pillow's 32-bit "I"
}

// Six and seven frames of 4 rows both give a 5 x 24 image, so any frame after the sixth is
// dropped.
TEST(PngWriter, StacksAtMostSixFrames) {
    kelvor::test::TempDir dir;
    for (uint32_t frames : {6u, 7u}) {
        const Image image = pattern(5, 4, ImageFormat::R8G8B8A8_UNORM, frames);
        const fs::path path = save(dir, image, ImageFileType::Png, "stack.png");
        auto facts = oracle("pillow", path);
        EXPECT_EQ(facts["size"], "5 24");
        EXPECT_EQ(facts["pixels"], hex(stacked(image)));
    }
}

// The expected tags are width (256), stacked height (257, four rows per frame, capped at six
// frames), bits per sample (258), photometric (262), samples per pixel (277) and sample format
// (339), in that order. With 8 frames the height is still 24. Only the sRGB format carries the
// embedded profile, reported with its length and the full bytes of srgb_icc_profile.
TEST(TiffWriter, EveryFormatWithTags) {
    kelvor::test::TempDir dir;
    struct Case {
        ImageFormat format;
        std::string bits, photometric, samples, sample_format, pillow_mode;
    } cases[] = {
        {ImageFormat::R32G32B32A32_FLOAT, "32 32 32 32", "2", "4", "3 3 3 3", ""},
        {ImageFormat::R16G16B16A16_UNORM, "16 16 16 16", "2", "4", "1 1 1 1", ""},
        {ImageFormat::R8G8B8A8_UNORM, "8 8 8 8", "2", "4", "1 1 1 1", "RGBA"},
        {ImageFormat::R8G8B8A8_UNORM_SRGB, "8 8 8 8", "2", "4", "1 1 1 1", "RGBA"},
        {ImageFormat::R32_FLOAT, "32", "1", "1", "3", "F"},
        {ImageFormat::R16_UNORM, "16", "1", "1", "1", "I;16"},
        {ImageFormat::R8_UNORM, "8", "1", "1", "1", "L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kelvor::image_format_name(c.format));
        for (uint32_t frames : {1u, 3u, 8u}) {
            SCOPED_TRACE(frames);
            // 4 x 4 with 3 levels: only the top level of each frame is written.
            const Image image = pattern(4, 4, c.format, frames, 3);
            const fs::path path = save(dir, image, ImageFileType::Tiff, "out.tiff");
            auto facts = oracle("tiff", path);
            EXPECT_EQ(facts["strips"], hex(stacked(image)));
            EXPECT_EQ(facts["tag"], "256 4\n257 " + std::to_string(4 * std::min(frames, 6u)) + "\n258 " + c.bits +
                                        "\n262 " + c.photometric + "\n277 " + c.samples + "\n339 " + c.sample_format);
            EXPECT_EQ(facts["ascii"], "305 Exported by KelvorLib\n315 Brennic");
            if (c.format == ImageFormat::R8G8B8A8_UNORM_SRGB) {
                const auto profile = kelvor::srgb_icc_profile();
                EXPECT_EQ(facts["icc"], "7 3144 " + hex(Bytes(profile.begin(), profile.end())));
            } else {
                EXPECT_EQ(facts.count("icc"), 0u);
            }
            // Formats that Pillow cannot load in a matching mode are checked only through the raw
            // strips and tags.
            if (!c.pillow_mode.empty()) {
                auto read = oracle("pillow", path);
                EXPECT_EQ(read["mode"], c.pillow_mode);
                EXPECT_EQ(read["pixels"], hex(stacked(image)));
            }
        }
    }
}

TEST(TiffWriter, TiffinfoShowsTheProfile) {
    kelvor::test::TempDir dir;
    const Image image = pattern(4, 4, ImageFormat::R8G8B8A8_UNORM_SRGB, 2);
    const fs::path path = save(dir, image, ImageFileType::Tiff, "srgb.tiff");
    // Written to memory, where the header is patched the same way.
    const Bytes in_memory = encode(image, ImageFileType::Tiff);
    EXPECT_EQ(std::string(in_memory.begin(), in_memory.end()), kelvor::test::read_file(path));
    std::string out;
    ASSERT_EQ(kelvor::test::run_command("tiffinfo '" + path.string() + "'", &out), 0);
    EXPECT_NE(out.find("ICC Profile: <present>, 3144 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("Software: Exported by KelvorLib"), std::string::npos) << out;
    EXPECT_NE(out.find("Artist: Brennic"), std::string::npos) << out;
}

// Frame 1 is replaced with 15 bytes, one short of the 16-byte 4 x 4 R8 top level. Each of the
// three stacking writers must refuse it as invalid data and leave no file.
TEST(ImageSave, FramesShorterThanTheirTopLevelAreInvalidData) {
    kelvor::test::TempDir dir;
    for (ImageFileType type : {ImageFileType::Tiff, ImageFileType::Png, ImageFileType::Tga}) {
        SCOPED_TRACE(kelvor::image_file_type_name(type));
        Image image = pattern(4, 4, ImageFormat::R8_UNORM, 2);
        image.frame(1) = kelvor::ImageFrame(Bytes(15));
        auto r = image.save(dir.path() / "short", type);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), ImageError::invalid_data());
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// Checks the size, the header's device class, colour space, connection space and version bytes,
// and the description text. The remaining bytes are not compared.
TEST(SrgbProfile, IsTheStandardProfile) {
    const auto profile = kelvor::srgb_icc_profile();
    ASSERT_EQ(profile.size(), 3144u);
    const std::string text(profile.begin(), profile.end());
    EXPECT_EQ(text.substr(12, 8), "mntrRGB ");  // device class, colour space
    EXPECT_EQ(text.substr(20, 4), "XYZ ");      // connection space
    EXPECT_EQ(profile[8], 0x02);                // version 2.1
    EXPECT_EQ(profile[9], 0x10);
    EXPECT_NE(text.find("sRGB IEC61966-2.1"), std::string::npos);
}

// The image is converted in place to its target format and then saved, so the saved file holds the
// converted pixels. The DDS case whose target is BGRA8 is still saved but not read back.
TEST(ImageExport, CpuConvertibleFormatsReachEveryFileType) {
    // The export road: convert to the file type's target format, then save.
    kelvor::test::TempDir dir;
    struct Case {
        ImageFormat format;
        Bytes pixel;     // one source pixel
        Bytes rgba;      // what Pillow reads back as RGBA (or L)
    } cases[] = {
        {ImageFormat::R8G8B8, {10, 20, 30}, {10, 20, 30, 255}},
        {ImageFormat::B8G8R8, {10, 20, 30}, {30, 20, 10, 255}},
        {ImageFormat::A8R8G8B8, {40, 10, 20, 30}, {10, 20, 30, 40}},
        {ImageFormat::B8G8R8A8_UNORM, {1, 2, 3, 4}, {3, 2, 1, 4}},
    };
    for (const Case& c : cases) {
        for (ImageFileType type : {ImageFileType::Dds, ImageFileType::Png, ImageFileType::Tga, ImageFileType::Tiff}) {
            SCOPED_TRACE(kelvor::image_format_name(c.format));
            SCOPED_TRACE(kelvor::image_file_type_name(type));
            Bytes pixels;
            for (int i = 0; i < 6; ++i) pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
            Image image = from_pixels(3, 2, c.format, pixels);
            const ImageFormat target = kelvor::target_format(c.format, type);
            auto converted = image.convert(target);
            ASSERT_TRUE(converted.ok()) << converted.error().to_string();
            const fs::path path = save(dir, image, type, "export." + std::string(kelvor::extension(type)));
            if (type == ImageFileType::Dds && target == ImageFormat::B8G8R8A8_UNORM) continue;  // Pillow lacks it
            auto facts = oracle("pillow", path);
            Bytes expected;
            // When Pillow reports RGB, only the first three bytes of each expected pixel are
            // compared; otherwise all four are.
            const size_t channels = facts["mode"] == "RGB" ? 3 : 4;
            for (int i = 0; i < 6; ++i) expected.insert(expected.end(), c.rgba.begin(), c.rgba.begin() + channels);
            EXPECT_EQ(facts["pixels"], hex(expected));
        }
    }
}
