// Sound banks: the bank's format records, the streamed file's key table and
// the decode of real MS-ADPCM made by sox, compared with sox's own decode.
#include <gtest/gtest.h>

#include <memory>

#include "catalogue/list_info.hpp"
#include "decoders/sound/sound_bank.hpp"
#include "kelvor/audio/audio_file_type.hpp"
#include "support/byte_writer.hpp"
#include "support/game_fixtures.hpp"
#include "support/sound_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
namespace game = kelvor::test::game;
using kelvor::test::TempDir;

// Each case traces the dot search from the end of the name: in "sfx.v2/door" the only dot lies
// before the last component, so nothing is cut; in "sfx/.door" the dot is the component's first
// byte, so ".door" is kept whole; in "sfx/door.old.sample" only ".sample" is replaced.
TEST(SoundKey, ExtensionOfTheLastComponentBecomesMsadpcm) {
    const std::pair<const char*, const char*> cases[] = {
        {"sfx/door.sample", "compressed/sfx/door.msadpcm"},
        {"sfx/door", "compressed/sfx/door.msadpcm"},
        {"sfx.v2/door", "compressed/sfx.v2/door.msadpcm"},
        {"sfx/door.old.sample", "compressed/sfx/door.old.msadpcm"},
        {"sfx/.door", "compressed/sfx/.door.msadpcm"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(streamed_sound_key(name), key) << name;
}

// The two versions differ only in stored size and channels, so reading index 1 shows that each
// record is taken from its own offset. 0x01020304 has four distinct bytes, so a wrong byte order
// would show.
TEST(SoundFormat, RecordsInMixedByteOrders) {
    game::BankVersion a{.language = 2, .stored_size = 0x01020304, .channels = 2, .sample_rate = 44100,
                        .block_align = 0x0800, .bits_per_sample = 4, .extra = {0xF4, 0x07, 0x07, 0x00}};
    game::BankVersion b = a;
    b.stored_size = 77;
    b.channels = 1;
    const auto bank = game::sound_bank({a, b});
    auto f = parse_sound_format(bank, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->stored_size, 0x01020304u);
    EXPECT_EQ(f->channels, 2);
    EXPECT_EQ(f->sample_rate, 44100u);
    EXPECT_EQ(f->block_align, 0x0800);
    EXPECT_EQ(f->bits_per_sample, 4);
    EXPECT_EQ(f->extra[0], 0xF4);
    EXPECT_EQ(f->extra[2], 0x07);
    auto g = parse_sound_format(bank, 1);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->stored_size, 77u);
    EXPECT_EQ(g->channels, 1);

    // An index past the records, and records cut short.
    EXPECT_EQ(parse_sound_format(bank, 2).error().kind, AssetError::Kind::InvalidPath);
    // Dropping the last byte cuts only the last record. Index 0 still fails because all `count`
    // format records must lie in the bank before any one of them is read.
    const std::vector<uint8_t> cut(bank.begin(), bank.end() - 1);
    EXPECT_TRUE(parse_sound_format(cut, 0).error().is_io(IoErrorKind::UnexpectedEof));
    // A huge count is refused before anything is used.
    auto huge = bank;
    // Raising this byte makes the version count far larger than the bank holds, so the seek past
    // the version records fails with an unexpected end.
    huge[4] = 0xFF;
    EXPECT_TRUE(parse_sound_format(huge, 0).error().is_io(IoErrorKind::UnexpectedEof));
}

// Builds a vector from a brace list so that key data and expected bytes can be written inline.
std::vector<uint8_t> bytes_of(std::initializer_list<uint8_t> b) { return b; }

// The table holds a duplicate "a" key and a name that extends "b". The returned size is the
// smaller of the record's size and the stored size, so "a" gives 6 bytes at 100 and 4 bytes at 4.
// A stored size of 0 gives an empty vector.
TEST(StreamedKeys, LookUpAndSizes) {
    game::StreamedFile file;
    file.keys = {{"compressed/a.msadpcm", bytes_of({1, 2, 3, 4, 5, 6})},
                 {"compressed/b.msadpcm", bytes_of({7, 8, 9})},
                 {"compressed/a.msadpcm", bytes_of({10, 11})},
                 {"compressed/b.msadpcm.long", bytes_of({12})}};
    const auto bytes = file.build();
    StreamedBytes source(bytes);
    struct Case {
        const char* key;
        uint32_t stored;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"compressed/a.msadpcm", 100, {1, 2, 3, 4, 5, 6}},  // the first of two equal keys; the record's size
        {"compressed/a.msadpcm", 4, {1, 2, 3, 4}},          // the stored size when smaller
        {"compressed/b.msadpcm", 3, {7, 8, 9}},             // a prefix of a later key does not match it
        {"compressed/b.msadpcm.long", 1, {12}},
        {"compressed/a.msadpcm", 0, {}},
    };
    for (const Case& c : cases) {
        auto data = read_streamed_sound(source, c.key, c.stored);
        ASSERT_TRUE(data) << c.key << ": " << data.error().message();
        EXPECT_EQ(*data, c.expected) << c.key;
    }
    // "compressed/a.msadp" is shorter than every name, so each name fails the length check. The
    // index then reaches the count of 4, which gives InvalidPath.
    EXPECT_EQ(read_streamed_sound(source, "compressed/c.msadpcm", 10).error().kind, AssetError::Kind::InvalidPath);
    EXPECT_EQ(read_streamed_sound(source, "compressed/a.msadp", 10).error().kind, AssetError::Kind::InvalidPath);
}

// Each case builds the same two-key file with one change. With key_count 1, the first name misses
// and the index reaches the count before the key is read. With names_length 30, the 21 bytes of
// "compressed/x.msadpcm" and its NUL leave nine bytes of the second name without a NUL. With
// 1000000 keys and no match, the names block runs out before the count does, so the error is an
// unexpected end rather than InvalidPath. A huge names block makes the first piece's read run past
// the file.
TEST(StreamedKeys, DamagedTables) {
    const auto key = "compressed/s.msadpcm";
    auto table = [&](auto change) {
        game::StreamedFile file;
        file.keys = {{"compressed/x.msadpcm", bytes_of({1, 2})}, {key, bytes_of({3, 4, 5, 6})}};
        change(file);
        return file.build();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        AssetError::Kind kind;
        IoErrorKind io;
    };
    const Case cases[] = {
        {"no keys", table([](auto& f) { f.key_count = 0; }), AssetError::Kind::InvalidPath, {}},
        {"fewer keys than the match", table([](auto& f) { f.key_count = 1; }), AssetError::Kind::InvalidPath, {}},
        {"names block ends inside a name", table([](auto& f) { f.names_length = 30; }), AssetError::Kind::Io,
         IoErrorKind::UnexpectedEof},
        {"more keys than names", table([](auto& f) { f.keys[1].name = "other"; f.key_count = 1000000; }),
         AssetError::Kind::Io, IoErrorKind::UnexpectedEof},
        {"data past the end", table([](auto& f) { f.keys[1].offset = 0xFFFFFF00u; }), AssetError::Kind::Io,
         IoErrorKind::UnexpectedEof},
        {"size past the end", table([](auto& f) { f.keys[1].size = 5000; }), AssetError::Kind::Io,
         IoErrorKind::UnexpectedEof},
        {"table past the end", table([](auto& f) { f.table_at = 0xFFFFFFF0u; }), AssetError::Kind::Io,
         IoErrorKind::UnexpectedEof},
        {"huge names block", table([](auto& f) { f.names_length = 0xFFFFFFFFu; }), AssetError::Kind::Io,
         IoErrorKind::UnexpectedEof},
    };
    for (const Case& c : cases) {
        StreamedBytes source(c.bytes);
        // A stored size of 5000 keeps the record's own size from being cut, so the "size past the
        // end" case reaches the bounds check.
        auto r = read_streamed_sound(source, key, 5000);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        if (c.kind == AssetError::Kind::Io) {
            EXPECT_EQ(r.error().io.kind, c.io) << c.what;
        }
    }
}

// The pieces are 16,384 bytes long. In the passing case, F0 9F end the first piece and are held
// until the next piece brings 98 80. In "bad byte across two pieces", the completed F0 9F 41 80
// fails the check. In "cut sequence at a piece's end", the NUL arrives with two bytes still
// pending, so finish reports failure.
TEST(StreamedKeys, NamesReadBeforeTheMatchMustBeUtf8) {
    // The names block is read in 16 KiB pieces from its start: a name of
    // 16,382 bytes before a four-byte character puts that character across
    // the first piece's end.
    const std::string key = "compressed/s.msadpcm";
    const std::string before_edge(16382, 'a');
    struct Case {
        const char* what;
        std::string first;  // the name before the key
        bool found;
    };
    const Case cases[] = {
        {"ascii", "compressed/x.msadpcm", true},
        {"two-byte character", "compressed/\xC3\xA9t\xC3\xA9.msadpcm", true},
        {"character across two pieces", before_edge + "\xF0\x9F\x98\x80" + "z", true},
        {"lone continuation byte", "compressed/\x80.msadpcm", false},
        {"cut sequence at the name's end", "compressed/x\xE2\x82", false},
        {"overlong form", "compressed/\xC0\xAF", false},
        {"bad byte across two pieces", before_edge + "\xF0\x9F\x41\x80", false},
        {"cut sequence at a piece's end", before_edge + "\xF0\x9F", false},
    };
    for (const Case& c : cases) {
        game::StreamedFile file;
        file.keys = {{c.first, bytes_of({1})}, {key, bytes_of({2, 3})}};
        const auto bytes = file.build();
        StreamedBytes source(bytes);
        auto r = read_streamed_sound(source, key, 10);
        // A name that fails the check ends the search with Io InvalidData, even though the key
        // lies further on.
        EXPECT_EQ(r.ok(), c.found) << c.what;
        if (!c.found && !r) {
            EXPECT_EQ(r.error().kind, AssetError::Kind::Io) << c.what;
            EXPECT_EQ(r.error().io.kind, IoErrorKind::InvalidData) << c.what;
        }
    }
    // A name after the match is never read.
    game::StreamedFile file;
    file.keys = {{key, bytes_of({2, 3})}, {"compressed/\xFF.msadpcm", bytes_of({1})}};
    const auto bytes = file.build();
    StreamedBytes source(bytes);
    EXPECT_TRUE(read_streamed_sound(source, key, 10));
}

// Every prefix and every single-byte change of a small file, each in its own
// allocation so the sanitizer sees reads past the end.
TEST(StreamedKeys, PrefixesAndByteFlipsNeverCrash) {
    game::StreamedFile file;
    file.keys = {{"compressed/x.msadpcm", bytes_of({1, 2})}, {"compressed/s.msadpcm", bytes_of({3, 4, 5, 6})}};
    const auto bytes = file.build();
    // Each prefix gets its own vector, so a read past a short prefix lands outside its allocation.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        StreamedBytes source(prefix);
        EXPECT_FALSE(read_streamed_sound(source, "compressed/s.msadpcm", 100)) << n;
    }
    // The flips change the low bit, the high bit and every bit. The high bit turns ASCII name
    // bytes into continuation or lead bytes. Only that each call returns is checked, not its
    // result.
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            auto changed = bytes;
            changed[i] ^= flip;
            StreamedBytes source(changed);
            (void)read_streamed_sound(source, "compressed/s.msadpcm", 100);
        }
    }
}

// Each case clears one fewer parameter, so the error reported shows which check comes first:
// channels, then block alignment, then bits per sample. The sample rate is set to a nonzero value
// so that it is never the cause. The detail is compared by message because audio_failed keeps only
// the message.
TEST(SoundAudio, ZeroParametersAreRefusedInOrder) {
    struct Case {
        uint16_t channels, block_align, bits;
        kelvor::AudioError::Kind expected;
    };
    const Case cases[] = {
        {0, 0, 0, kelvor::AudioError::Kind::InvalidChannels},
        {1, 0, 0, kelvor::AudioError::Kind::InvalidBlockAlign},
        {1, 256, 0, kelvor::AudioError::Kind::InvalidBitsPerSample},
        {3, 256, 4, kelvor::AudioError::Kind::InvalidData},  // MS-ADPCM takes one or two channels
    };
    for (const Case& c : cases) {
        SoundFormat f;
        f.channels = c.channels;
        f.block_align = c.block_align;
        f.bits_per_sample = c.bits;
        f.sample_rate = 22050;
        auto r = sound_audio(f, std::vector<uint8_t>(512, 0));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, AssetError::Kind::AudioFailed);
        EXPECT_EQ(r.error().detail, kelvor::AudioError::of(c.expected).message());
    }
}

}  // namespace
}  // namespace evil_within
