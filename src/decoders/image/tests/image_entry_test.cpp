#include "decoders/image/image_entry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>

#include "catalogue/resource_file.hpp"
#include "support/game_fixtures.hpp"
#include "support/image_fixtures.hpp"

// The largest single allocation while `tracking` is set, so the tests can
// show that a damaged entry makes the decoder reserve nothing beyond it.
// Every replacement below allocates with malloc and frees with free; GCC does
// not see through the replaced operator new and warns of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> tracking{false};
std::atomic<size_t> largest{0};
}  // namespace

void* operator new(size_t size) {
    if (tracking.load(std::memory_order_relaxed)) {
        size_t seen = largest.load();
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace evil_within {
namespace {

using kelvor::ImageError;
using kelvor::ImageFormat;
using kelvor::test::game::image_codes;
using kelvor::test::game::image_entry_bytes;
using kelvor::test::game::image_pixels;

bool is_eof(const AssetError& e) { return e.is_io(IoErrorKind::UnexpectedEof); }
bool is_image_error(const AssetError& e, const ImageError& expected) {
    return e.kind == AssetError::Kind::ImageFailed && e.detail == expected.to_string();
}

TEST(ImageEntry, EveryCodeOfBothTables) {
    for (const auto& code : image_codes()) {
        const ImageCodeFormat mapped = image_code_format(code.code, code.little_endian);
        EXPECT_EQ(static_cast<uint32_t>(mapped.format), code.dxgi) << code.code << " " << code.little_endian;
        EXPECT_EQ(mapped.block, code.block);

        const auto pixels = image_pixels(code, 13, 7);
        auto image = decode_image_entry(image_entry_bytes(code.little_endian, code.code, 13, 7, pixels),
                                        code.little_endian);
        ASSERT_TRUE(image.ok()) << code.code << ": " << image.error().message();
        EXPECT_EQ(static_cast<uint32_t>(image->format()), code.dxgi);
        EXPECT_EQ(image->width(), code.block == 4 ? 16u : 13u);
        EXPECT_EQ(image->height(), code.block == 4 ? 8u : 7u);
        EXPECT_EQ(image->mipmaps(), 1u);
        ASSERT_EQ(image->frame_count(), 1u);
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image->frame(0).data()));
        EXPECT_EQ(image->frame(0).size(), pixels.size());
    }
    // Codes outside the tables, and the table of the other flavour.
    for (auto [code, little] : {std::pair{0u, true}, {2u, true}, {47u, true}, {10u, true}, {4u, false},
                                {9u, false}, {18u, false}, {0x0A000000u, false}}) {
        EXPECT_EQ(image_code_format(code, little).format, ImageFormat::UNKNOWN) << code;
        auto image = decode_image_entry(image_entry_bytes(little, code, 4, 4, std::vector<uint8_t>(256)), little);
        ASSERT_FALSE(image.ok());
        EXPECT_TRUE(is_image_error(image.error(), ImageError::invalid_conversion(ImageFormat::UNKNOWN)));
    }
}

TEST(ImageEntry, BlockRoundingAndPixelCounts) {
    // BC1 30 x 18 becomes 32 x 20 and takes its surface from the data; bytes
    // past the first level are ignored.
    std::vector<uint8_t> bc1(8 * 5 * 8 + 40, 0xAB);
    auto image = decode_image_entry(image_entry_bytes(true, 18, 30, 18, bc1), true);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->width(), 32u);
    EXPECT_EQ(image->height(), 20u);
    EXPECT_EQ(image->frame(0).size(), 320u);
    // RGBA8 30 x 18 stays.
    image = decode_image_entry(image_entry_bytes(true, 11, 30, 18, std::vector<uint8_t>(30 * 18 * 4)), true);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->width(), 30u);
    // The big-endian code is little-endian: 0A 00 00 00 is BC1.
    image = decode_image_entry(image_entry_bytes(false, 10, 4, 4, std::vector<uint8_t>(8)), false);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->format(), ImageFormat::BC1_UNORM);

    // One byte short of the first level.
    auto short_pixels = decode_image_entry(image_entry_bytes(true, 18, 30, 18, std::vector<uint8_t>(319)), true);
    ASSERT_FALSE(short_pixels.ok());
    EXPECT_TRUE(is_eof(short_pixels.error()));
    // 0 x 0 after raising, whatever the header says.
    auto empty = decode_image_entry(image_entry_bytes(true, 11, 0, 0, {}, 64, 64), true);
    ASSERT_FALSE(empty.ok());
    EXPECT_TRUE(is_image_error(empty.error(), ImageError::invalid_dimensions(0, 0)));
    auto flat = decode_image_entry(image_entry_bytes(false, 10, 8, 0, {}), false);
    ASSERT_FALSE(flat.ok());
    EXPECT_TRUE(is_image_error(flat.error(), ImageError::invalid_dimensions(8, 0)));
}

// Every prefix of a valid entry of each flavour, and sizes the data cannot
// hold: an error, never a crash, and no buffer larger than the entry.
TEST(ImageEntry, DamagedEntriesReserveNothingBeyondTheirBytes) {
    for (bool little : {true, false}) {
        const auto code = little ? 23u : 11u;
        const auto full = image_entry_bytes(little, code, 8, 8, std::vector<uint8_t>(64, 7));
        for (size_t n = 0; n < full.size(); ++n) {
            auto r = decode_image_entry(std::vector<uint8_t>(full.begin(), full.begin() + n), little);
            ASSERT_FALSE(r.ok()) << n;
            EXPECT_TRUE(is_eof(r.error())) << n;
        }
    }
    struct Huge {
        bool little;
        uint32_t code;
        uint32_t width;
        uint32_t height;
    };
    const Huge cases[] = {
        {true, 11, 16384, 16384},             // a 1 GiB frame that fits 32 bits
        {true, 1, 0x10000, 0x10000},          // a frame beyond 32 bits
        {true, 18, 0xFFFFFFFF, 0xFFFFFFFF},   // rounding past 32 bits
        {false, 3, 0xFFFFFFFF, 1},
        {false, 10, 0xFFFFFFFD, 0xFFFFFFFD},
    };
    // The tracking sees allocations at all.
    largest = 0;
    tracking = true;
    auto probe = std::make_unique<std::vector<uint8_t>>(4096);
    tracking = false;
    ASSERT_GE(largest.load(), 4096u);
    for (const Huge& c : cases) {
        auto bytes = image_entry_bytes(c.little, c.code, c.width, c.height, std::vector<uint8_t>(64));
        const size_t size = bytes.size();
        largest = 0;
        tracking = true;
        auto r = decode_image_entry(std::move(bytes), c.little);
        tracking = false;
        EXPECT_FALSE(r.ok()) << c.width;
        EXPECT_LE(largest.load(), size) << c.width;
    }
}

// Entries read from their files, stored (read straight into the frame) and
// packed (read whole, then decoded), give what decoding their whole bytes
// gives: the same frame, or the same error when the entry is short, holds no
// known format, or lies partly past its file's end.
TEST(ImageEntry, ReadingFromTheFileGivesTheDecodeOfTheWholeBytes) {
    namespace game = kelvor::test::game;
    struct Case {
        const char* what;
        bool little;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> bc1(8 * 5 * 8);  // 30 x 18 raised to 8 x 5 blocks
    for (size_t i = 0; i < bc1.size(); ++i) bc1[i] = static_cast<uint8_t>(i * 13);
    std::vector<Case> cases;
    for (bool little : {true, false}) {
        const uint32_t rgba = little ? 11 : 3, bc = little ? 18 : 10;
        const auto plain = image_entry_bytes(little, rgba, 5, 3, std::vector<uint8_t>(5 * 3 * 4 + 7, 0x5A));
        cases.push_back({"plain with bytes past its frame", little, plain});
        cases.push_back({"block-compressed", little, image_entry_bytes(little, bc, 30, 18, std::vector<uint8_t>(bc1))});
        cases.push_back({"pixels cut short", little, image_entry_bytes(little, rgba, 5, 3, std::vector<uint8_t>(59))});
        cases.push_back({"level record cut short", little, std::vector<uint8_t>(plain.begin(), plain.begin() + 60)});
        cases.push_back({"no known format", little, image_entry_bytes(little, 99, 4, 4, std::vector<uint8_t>(64))});
        cases.push_back({"no pixels at all", little, image_entry_bytes(little, rgba, 0, 4, {})});
    }
    for (bool packed : {false, true}) {
        for (game::Flavour flavour : {game::Flavour::Ptr, game::Flavour::TangoResource}) {
            const bool little = flavour == game::Flavour::Ptr;
            game::GameTree tree;
            game::IndexBuilder builder(flavour);
            game::FixtureEntry entry;
            entry.name = "images";
            entry.type = "image";
            for (size_t i = 0; i < cases.size(); ++i)
                if (cases[i].little == little)
                    entry.resources.emplace_back("image" + std::to_string(i), cases[i].bytes, packed);
            builder.add(std::move(entry));
            const std::filesystem::path index = builder.write(tree, "level");
            auto parsed = read_resource_index(index, little ? IndexFlavour::Ptr : IndexFlavour::TangoResource);
            ASSERT_TRUE(parsed);
            for (const IndexResource& r : parsed->resources) {
                ResourceEntry e;
                e.name = parsed->strings[r.name_index];
                e.container = std::make_shared<const std::filesystem::path>(index);
                e.offset = r.offset;
                e.stored_size = r.stored_size;
                e.size = r.size;
                e.in_pkr = little;
                const Case& c = cases[std::stoul(std::string(e.name.substr(5)))];
                SCOPED_TRACE(std::string(c.what) + (little ? ", little-endian" : ", big-endian") +
                             (packed ? ", packed" : ", stored"));
                ASSERT_EQ(e.stored_size == e.size, !packed);
                const auto whole = decode_image_entry(c.bytes, little);
                const auto read = read_image(e);
                ASSERT_EQ(read.ok(), whole.ok());
                if (whole.ok()) {
                    EXPECT_EQ(read->format(), whole->format());
                    EXPECT_EQ(read->width(), whole->width());
                    EXPECT_EQ(read->height(), whole->height());
                    ASSERT_EQ(read->frame_count(), 1u);
                    EXPECT_TRUE(std::ranges::equal(read->frame(0).bytes(), whole->frame(0).bytes()));
                } else {
                    EXPECT_EQ(read.error().kind, whole.error().kind);
                    EXPECT_EQ(read.error().detail, whole.error().detail);
                    EXPECT_EQ(is_eof(read.error()), is_eof(whole.error()));
                }
                // The same entry running past its file's end.
                ResourceEntry past = e;
                past.offset = static_cast<uint32_t>(std::filesystem::file_size(*entry_data_file(e)) - 1);
                EXPECT_FALSE(read_image(past).ok());
            }
        }
    }
}

}  // namespace
}  // namespace evil_within
