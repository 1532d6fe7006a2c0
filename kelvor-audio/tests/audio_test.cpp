// Building, converting and timing Audio values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kelvor/audio/audio.hpp"
#include "support/byte_writer.hpp"

namespace kelvor {
namespace {

using Kind = AudioError::Kind;
using test::ByteWriter;

// Compares the seven fields these tests set, so a conversion that must leave a sound alone fails
// the test if it touches any of them.
void expect_same(const Audio& a, const Audio& b) {
    EXPECT_EQ(a.extra, b.extra);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.block_align, b.block_align);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_EQ(a.bits_per_sample, b.bits_per_sample);
    EXPECT_EQ(a.format, b.format);
}

template <class T>
std::vector<T> samples_of(const Audio& a) {
    // The count is the whole number of T-sized samples in data, so trailing bytes are dropped: 34
    // bytes read as int16_t give 17 samples. memcpy avoids the alignment and aliasing trouble of
    // casting the byte pointer.
    std::vector<T> out(a.data.size() / sizeof(T));
    std::memcpy(out.data(), a.data.data(), out.size() * sizeof(T));
    return out;
}

// Runs a conversion that must fail and checks that nothing changed.
void expect_conversion_error(Audio audio, Kind kind, const char* what) {
    SCOPED_TRACE(what);
    // audio is taken by value, so the copy made before the call is what the failed conversion must
    // leave intact.
    const Audio before = audio;
    auto r = audio.convert_to_pcm();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kind) << r.error().message();
    expect_same(audio, before);
}

// Builds an MS-ADPCM sound with a fixed 22050 Hz rate and 4-bit samples. An empty extra makes the
// decoder use its standard coefficient table, as the "standard" case of MsAdpcmCoefficientTables
// shows.
Audio ms_adpcm(std::vector<uint8_t> data, uint32_t block_align, uint32_t channels,
               std::vector<uint8_t> extra = {}) {
    Audio a;
    a.format = AudioFormat::MsAdpcm;
    a.data = std::move(data);
    a.extra = std::move(extra);
    a.block_align = block_align;
    a.channels = channels;
    a.sample_rate = 22050;
    a.bits_per_sample = 4;
    return a;
}

// Writes the 7-byte mono block header (1-byte predictor index, then delta, sample1 and sample2 as
// 16-bit values), then the nibble bytes. Each nibble byte yields two decoded samples.
std::vector<uint8_t> mono_block(uint8_t predictor, int16_t delta, int16_t s1, int16_t s2,
                                std::vector<uint8_t> nibbles = {}) {
    ByteWriter w;
    w.u8(predictor).i16(delta).i16(s1).i16(s2).raw(nibbles);
    return w.bytes();
}

// The zero cases show the check order: channels first, then block alignment, then sample width. An
// absent block alignment is accepted, but an explicit 0 is refused.
TEST(AudioCreate, RefusesZeroParametersInOrder) {
    struct Case {
        uint32_t channels;
        std::optional<uint32_t> block_align;
        uint32_t bits;
        std::optional<Kind> error;
    } cases[] = {
        {2, 512, 4, std::nullopt},
        {1, std::nullopt, 16, std::nullopt},
        {0, 0, 0, Kind::InvalidChannels},
        {1, 0, 0, Kind::InvalidBlockAlign},
        {1, 512, 0, Kind::InvalidBitsPerSample},
    };
    for (const auto& c : cases) {
        // The first list is the extra bytes and the second the data, as the field checks below
        // confirm.
        auto r = Audio::create({1, 2}, {3, 4, 5}, c.block_align, c.channels, 44100, c.bits, AudioFormat::MsAdpcm);
        ASSERT_EQ(r.ok(), !c.error);
        if (c.error) {
            EXPECT_EQ(r.error().kind, *c.error);
        } else {
            EXPECT_EQ(r->data, (std::vector<uint8_t>{3, 4, 5}));
            EXPECT_EQ(r->extra, (std::vector<uint8_t>{1, 2}));
            EXPECT_EQ(r->block_align, c.block_align);
            EXPECT_EQ(r->sample_rate, 44100u);
        }
    }
}

// Even the extra bytes and block alignment survive, which a PCM result from other formats does not
// keep.
TEST(AudioConvert, PcmIsLeftUntouched) {
    Audio a;
    a.format = AudioFormat::Pcm;
    a.extra = {9, 9};
    a.data = {1, 2, 3, 4};
    a.block_align = 4;
    a.channels = 2;
    a.bits_per_sample = 16;
    const Audio before = a;
    ASSERT_TRUE(a.convert_to_pcm().ok());
    expect_same(a, before);
}

TEST(AudioConvert, RefusesWhatItCannotDecode) {
    Audio opaque;
    opaque.format = AudioFormat::Opaque;
    opaque.channels = 1;
    opaque.data = {1, 2};
    expect_conversion_error(opaque, Kind::UnsupportedConversion, "opaque");
    Audio other = opaque;
    other.format = AudioFormat::Other;
    expect_conversion_error(other, Kind::UnsupportedConversion, "other");
}

// Traced: 1.5 and infinity clamp to 32767, -2.0 clamps to -32767 (not -32768), and 0.5 * 32767 =
// 16383.5 truncates to 16383. The two trailing bytes are dropped, so eight samples come out.
TEST(AudioConvert, Float32ClampsTruncatesAndMapsNanToZero) {
    ByteWriter w;
    for (float v : {1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, -0.5f, 1.0f, -1.0f,
                    std::numeric_limits<float>::infinity()})
        w.f32(v);
    w.u16(0xFFFF);  // two trailing bytes: not a whole sample
    Audio a;
    a.format = AudioFormat::IeeeFloat;
    a.data = w.bytes();
    a.extra = {1, 2, 3};
    a.block_align = 8;
    a.channels = 2;
    a.sample_rate = 48000;
    a.bits_per_sample = 32;
    ASSERT_TRUE(a.convert_to_pcm().ok());
    EXPECT_EQ(samples_of<int16_t>(a),
              (std::vector<int16_t>{32767, -32767, 0, 16383, -16383, 32767, -32767, 32767}));
    EXPECT_EQ(a.format, AudioFormat::Pcm);
    EXPECT_EQ(a.bits_per_sample, 16u);
    EXPECT_TRUE(a.extra.empty());
    // block_align is an optional here, so this checks that it was reset, not that it is zero.
    EXPECT_FALSE(a.block_align);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.sample_rate, 48000u);
}

// The scale is 2147483647: 0.5 gives 1073741823.5, truncated to 1073741823, and -3.0 clamps to the
// symmetric minimum -2147483647.
TEST(AudioConvert, Float64BecomesThirtyTwoBitPcm) {
    ByteWriter w;
    for (double v : {1.0, -1.0, 0.5, -3.0, std::nan("")}) w.f64(v);
    Audio a;
    a.format = AudioFormat::IeeeFloat;
    a.data = w.bytes();
    a.channels = 1;
    a.bits_per_sample = 64;
    ASSERT_TRUE(a.convert_to_pcm().ok());
    EXPECT_EQ(a.bits_per_sample, 32u);
    EXPECT_EQ(samples_of<int32_t>(a), (std::vector<int32_t>{2147483647, -2147483647, 1073741823, -2147483647, 0}));
}

TEST(AudioConvert, FloatErrorsComeInStepOrder) {
    Audio a;
    a.format = AudioFormat::IeeeFloat;
    a.data = ByteWriter().f32(0.25f).bytes();
    a.channels = 0;
    a.bits_per_sample = 24;
    // The width is checked first, the channel count last.
    expect_conversion_error(a, Kind::InvalidData, "24-bit float, no channels");
    a.bits_per_sample = 32;
    expect_conversion_error(a, Kind::InvalidChannels, "32-bit float, no channels");
}

TEST(AudioConvert, MsAdpcmParameterErrors) {
    const auto block = mono_block(0, 16, 0, 0, {0x12, 0x34});
    Audio no_align = ms_adpcm(block, 9, 1);
    // Without a block alignment the blocks cannot be found, which is a data error rather than an
    // Io error.
    no_align.block_align.reset();
    expect_conversion_error(no_align, Kind::InvalidData, "no block alignment");

    // Coefficient count 7 but only 20 bytes of extra.
    ByteWriter short_table;
    // The count of 7 pairs needs 28 bytes after the two 16-bit fields, but only 16 follow, so
    // reading the table runs out of bytes.
    short_table.u16(500).u16(7).fill(16);
    expect_conversion_error(ms_adpcm(block, 9, 1, short_table.bytes()), Kind::Io, "short coefficient table");
    // A second conversion is run because expect_conversion_error does not hand back the result,
    // and the io detail must be checked here.
    auto r = ms_adpcm(block, 9, 1, short_table.bytes()).convert_to_pcm();
    EXPECT_EQ(r.error().io, AudioError::make_unexpected_end());

    // A block alignment of 0 is an Io error whether or not there is data.
    expect_conversion_error(ms_adpcm({}, 0, 1), Kind::Io, "block_align 0, no data");
    expect_conversion_error(ms_adpcm(block, 0, 1), Kind::Io, "block_align 0");
    // The 7-byte mono header does not fit a 6-byte block.
    expect_conversion_error(ms_adpcm(mono_block(0, 16, 0, 0), 6, 1), Kind::Io, "block smaller than header");
    // The stereo header is 14 bytes (two predictors, then two of each 16-bit field), so a 13-byte
    // block cannot hold it.
    expect_conversion_error(ms_adpcm(std::vector<uint8_t>(14, 0), 13, 2), Kind::Io, "stereo block of 13");
    expect_conversion_error(ms_adpcm(block, 9, 3), Kind::InvalidData, "three channels");
    // Together with the last case, this shows that zero channels is InvalidData when a whole block
    // exists. With {1, 2, 3} and an alignment of 9 there is no whole block, so the error is
    // InvalidChannels.
    expect_conversion_error(ms_adpcm(block, 9, 0), Kind::InvalidData, "no channels, whole block");
    // The standard table has indices 0 to 6, so predictor 7 is outside it.
    expect_conversion_error(ms_adpcm(mono_block(7, 16, 0, 0, {0}), 8, 1), Kind::InvalidData, "predictor 7");
    std::vector<uint8_t> stereo(15, 0);
    // In a stereo header the second byte is the right channel's predictor.
    stereo[1] = 9;  // right predictor out of the table
    expect_conversion_error(ms_adpcm(stereo, 15, 2), Kind::InvalidData, "stereo predictor 9");
    expect_conversion_error(ms_adpcm({1, 2, 3}, 9, 0), Kind::InvalidChannels, "no channels, no whole block");
}

// Five bytes never fill a 512-byte block, so even five channels convert to empty 16-bit PCM
// without error.
TEST(AudioConvert, MsAdpcmWithoutWholeBlockGivesEmptyPcm) {
    for (uint32_t channels : {1u, 2u, 5u}) {
        Audio a = ms_adpcm({1, 2, 3, 4, 5}, 512, channels);
        ASSERT_TRUE(a.convert_to_pcm().ok()) << channels;
        EXPECT_TRUE(a.data.empty());
        EXPECT_EQ(a.format, AudioFormat::Pcm);
        EXPECT_EQ(a.bits_per_sample, 16u);
        EXPECT_EQ(a.channels, channels);
    }
}

// The 0x77 byte is a partial block and yields nothing. Each 7-byte block yields only its header
// samples, sample2 first.
TEST(AudioConvert, MsAdpcmMonoBlocks) {
    // Two blocks of 7 bytes: header samples only (sample2 first), and a
    // trailing partial block that is dropped.
    auto data = mono_block(0, 16, 100, -5);
    auto second = mono_block(1, 20, -300, 7);
    data.insert(data.end(), second.begin(), second.end());
    data.push_back(0x77);
    Audio a = ms_adpcm(data, 7, 1);
    ASSERT_TRUE(a.convert_to_pcm().ok());
    EXPECT_EQ(samples_of<int16_t>(a), (std::vector<int16_t>{-5, 100, 7, -300}));

    // Delta 16 shrinks to 14 and is raised back to 16: the nibble 1 after the
    // zero nibbles adds 16, not 14.
    Audio floor = ms_adpcm(mono_block(0, 16, 100, 0, {0x00, 0x01}), 9, 1);
    ASSERT_TRUE(floor.convert_to_pcm().ok());
    EXPECT_EQ(samples_of<int16_t>(floor), (std::vector<int16_t>{0, 100, 100, 100, 100, 116}));

    // Sums beyond the 16-bit range are clamped: 32000 + 7 * 2000 and
    // -32000 - 8 * 2000.
    Audio high = ms_adpcm(mono_block(0, 2000, 32000, 0, {0x70}), 8, 1);
    ASSERT_TRUE(high.convert_to_pcm().ok());
    EXPECT_EQ(samples_of<int16_t>(high), (std::vector<int16_t>{0, 32000, 32767, 32767}));
    // The high nibble 8 is signed, so it is -8: -32000 - 16000 = -48000, clamped to -32768.
    Audio low = ms_adpcm(mono_block(0, 2000, -32000, 0, {0x80}), 8, 1);
    ASSERT_TRUE(low.convert_to_pcm().ok());
    EXPECT_EQ(samples_of<int16_t>(low)[2], -32768);
}

TEST(AudioConvert, MsAdpcmStereoInterleavesLeftFirst) {
    ByteWriter w;
    w.u8(0).u8(2);             // predictors: (256, 0) left, (0, 0) right
    w.i16(16).i16(32);         // deltas
    w.i16(1000).i16(-1000);    // sample1
    w.i16(10).i16(-10);        // sample2
    w.u8(0x1F);                // left nibble 1, right nibble 15 (-1)
    // The alignment of 15 is the 14-byte stereo header plus one nibble byte. The output
    // interleaves sample2, then sample1, then the decoded pair.
    Audio a = ms_adpcm(w.bytes(), 15, 2);
    ASSERT_TRUE(a.convert_to_pcm().ok());
    // Left: 1000 + 16; right: 0 prediction - 32.
    EXPECT_EQ(samples_of<int16_t>(a), (std::vector<int16_t>{10, -10, 1000, -1000, 1016, -32}));
}

TEST(AudioConvert, MsAdpcmCoefficientTables) {
    // A block using predictor 1 with samples 100 and 40: the standard pair
    // (512, -256) predicts 160; the custom pair (128, 0) predicts 50.
    const auto block = mono_block(1, 16, 100, 40, {0x00});
    ByteWriter custom;
    // The two 16-bit fields plus seven 4-byte pairs come to the 32 bytes checked below.
    custom.u16(4).u16(7);
    for (int i = 0; i < 7; ++i) custom.i16(128).i16(0);
    ASSERT_EQ(custom.size(), 32u);
    ByteWriter three;
    // A table of fewer than seven pairs is ignored, and the standard pair for predictor 1 applies.
    three.u16(4).u16(3);
    for (int i = 0; i < 3; ++i) three.i16(128).i16(0);
    ByteWriter eight;  // more than seven pairs: all are usable
    eight.u16(4).u16(8);
    // Only the eighth pair is (64, 0), so predictor 7 predicts 100 * 64 / 256 = 25.
    for (int i = 0; i < 8; ++i) eight.i16(int16_t(i == 7 ? 64 : 128)).i16(0);

    struct Case {
        const char* name;
        std::vector<uint8_t> extra;
        std::vector<uint8_t> block;
        int16_t first;
    } cases[] = {
        {"standard", {}, block, 160},
        {"extra too short to hold a count", {1, 2, 3}, block, 160},
        {"count 0", ByteWriter().u16(4).u16(0).bytes(), block, 160},
        {"seven custom pairs", custom.bytes(), block, 50},
        {"three pairs fall back to the standard table", three.bytes(), block, 160},
        {"eighth pair", eight.bytes(), mono_block(7, 16, 100, 40, {0x00}), 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An alignment of 8 is the 7-byte header plus one nibble byte: two header samples and two
        // decoded ones. s[2] is the first decoded sample.
        Audio a = ms_adpcm(c.block, 8, 1, c.extra);
        ASSERT_TRUE(a.convert_to_pcm().ok());
        const auto s = samples_of<int16_t>(a);
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(s[2], c.first);
    }
}

TEST(AudioConvert, MsAdpcmHostileValuesSaturate) {
    // Extreme coefficients, samples and a delta that keeps growing: the
    // 64-bit arithmetic saturates instead of overflowing.
    ByteWriter extra;
    extra.u16(0).u16(7);
    for (int i = 0; i < 7; ++i) extra.i16(-32768).i16(-32768);
    // 4000 bytes of 0x88 give 8000 nibbles of -8. The block alignment is the whole block, so it is
    // decoded as one block.
    auto block = mono_block(0, 32767, -32768, -32768, std::vector<uint8_t>(4000, 0x88));
    Audio a = ms_adpcm(block, static_cast<uint32_t>(block.size()), 1, extra.bytes());
    ASSERT_TRUE(a.convert_to_pcm().ok());
    const auto s = samples_of<int16_t>(a);
    ASSERT_EQ(s.size(), 2u + 8000u);
    EXPECT_EQ(s[2], 32767);  // 2^23 prediction, clamped
}

// Traced: 176400 bytes at 4 bytes per frame are 44100 frames, or 1000 ms. With an alignment of
// 2048, 2048 * 3 + 100 bytes make 3 whole blocks, and 3 * 1000 / 44100 truncates to 0. A 4-bit
// mono frame is 0 bytes, and it gives 0 ms, just as a zero alignment or a zero rate does.
TEST(AudioDuration, WholeMillisecondsAndZeroGuards) {
    struct Case {
        size_t bytes;
        std::optional<uint32_t> block_align;
        uint32_t channels, bits, rate;
        uint64_t ms;
    } cases[] = {
        {176400, std::nullopt, 2, 16, 44100, 1000},
        {7, std::nullopt, 1, 8, 3, 2333},  // 7 frames * 1000 / 3
        {2048 * 3 + 100, 2048, 2, 4, 44100, 0},
        {2048 * 44100, 2048, 2, 4, 44100, 1000},
        {100, std::nullopt, 1, 4, 8000, 0},   // frame size 0
        {100, 0, 1, 16, 8000, 0},             // explicit frame size 0
        {100, std::nullopt, 1, 16, 0, 0},     // no sample rate
    };
    for (const auto& c : cases) {
        Audio a;
        a.data.resize(c.bytes);
        a.block_align = c.block_align;
        a.channels = c.channels;
        a.bits_per_sample = c.bits;
        a.sample_rate = c.rate;
        EXPECT_EQ(a.duration(), c.ms) << c.bytes;
    }
}

}  // namespace
}  // namespace kelvor
