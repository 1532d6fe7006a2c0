#include "decoders/image/image_entry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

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

}  // namespace
}  // namespace evil_within
