// MS-ADPCM decoding against sox: sox encodes a test signal, sox decodes it as
// the reference, and our decode must match it sample for sample.
#include <gtest/gtest.h>

#include "kelvor/audio/audio.hpp"
#include "kelvor/audio/audio_file_type.hpp"
#include "support/byte_writer.hpp"
#include "support/temp_dir.hpp"
#include "wav_file.hpp"

namespace kelvor {
namespace {

using test::quoted;
using test::read_wav;
using test::sh;
using test::TempDir;

struct Signal {
    const char* name;
    int channels;
    int rate;
    int frames;  // a whole number of sox's blocks, so sox's sample count equals ours
    const char* synth;
};

// A mix with loud square edges (clamping, large deltas) and noise.
const Signal kSignals[] = {
    {"mono", 1, 22050, 1012 * 9, "sine 300 square 57 whitenoise remix - gain -0.5"},
    {"stereo", 2, 44100, 2036 * 7, "sine 440 square 91 pinknoise gain -1"},
};

// Encodes the signal with sox; returns the MS-ADPCM file.
std::filesystem::path sox_ms_adpcm(const TempDir& dir, const Signal& s) {
    const auto pcm = dir.path() / (std::string(s.name) + "_in.wav");
    const auto enc = dir.path() / (std::string(s.name) + "_adpcm.wav");
    // The rate goes before -n: given to the output it would resample synth's
    // default rate and change the length.
    sh("sox -V1 -r " + std::to_string(s.rate) + " -n -c " + std::to_string(s.channels) + " -b 16 " + quoted(pcm) +
       " synth " + std::to_string(s.frames) + "s " + s.synth);
    sh("sox -V1 " + quoted(pcm) + " -e ms-adpcm " + quoted(enc));
    return enc;
}

// sox's decode of an MS-ADPCM file to 16-bit PCM data bytes.
std::vector<uint8_t> sox_decode(const TempDir& dir, const std::filesystem::path& enc) {
    const auto out = dir.path() / (enc.stem().string() + "_ref.wav");
    sh("sox -V1 " + quoted(enc) + " -e signed-integer -b 16 " + quoted(out));
    auto ref = read_wav(out);
    EXPECT_TRUE(ref);
    return ref ? ref->data : std::vector<uint8_t>{};
}

void expect_same_samples(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& ref) {
    ASSERT_EQ(ours.size(), ref.size());
    for (size_t i = 0; i + 1 < ours.size(); i += 2) {
        if (ours[i] != ref[i] || ours[i + 1] != ref[i + 1]) {
            FAIL() << "first difference at sample " << i / 2;
        }
    }
}

TEST(MsAdpcmSox, DecodeEqualsSoxWithItsStandardTable) {
    TempDir dir;
    for (const Signal& s : kSignals) {
        SCOPED_TRACE(s.name);
        const auto enc = sox_ms_adpcm(dir, s);
        auto file = read_wav(enc);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->tag, 2);
        Audio audio = test::audio_of(*file);
        ASSERT_TRUE(audio.convert_to_pcm().ok());
        EXPECT_EQ(audio.channels, unsigned(s.channels));
        EXPECT_EQ(audio.data.size(), size_t(s.frames) * s.channels * 2);
        expect_same_samples(audio.data, sox_decode(dir, enc));
    }
}

// Custom tables: the sox stream gets other coefficients (7 changed pairs, and
// a 9-pair table whose extra pairs some blocks select). The file is rewritten
// by our WAV writer, so sox also reads our MS-ADPCM header with its extra
// bytes; both decoders must agree on the result.
TEST(MsAdpcmSox, DecodeEqualsSoxWithCustomTables) {
    TempDir dir;
    for (const Signal& s : kSignals) {
        SCOPED_TRACE(s.name);
        auto file = read_wav(sox_ms_adpcm(dir, s));
        ASSERT_TRUE(file);
        const Audio original = test::audio_of(*file);
        ASSERT_GE(original.extra.size(), 32u);

        for (int pairs : {7, 9}) {
            SCOPED_TRACE(pairs);
            Audio audio = original;
            test::ByteWriter extra;
            extra.raw(original.extra.data(), 2).u16(uint16_t(pairs));
            const int16_t table[9][2] = {{240, 8},  {448, -200}, {16, 8},   {200, 48},  {256, -16},
                                         {400, -160}, {360, -200}, {128, 96}, {520, -270}};
            for (int i = 0; i < pairs; ++i) extra.i16(table[i][0]).i16(table[i][1]);
            audio.extra = extra.bytes();
            if (pairs == 9) {
                // Every third block uses the eighth and ninth pairs.
                const size_t align = *audio.block_align;
                for (size_t b = 0; (b + 1) * align <= audio.data.size(); b += 3) {
                    audio.data[b * align] = 7;
                    if (s.channels == 2) audio.data[b * align + 1] = 8;
                }
            }
            const auto custom = dir.path() / (std::string(s.name) + "_custom" + std::to_string(pairs) + ".wav");
            ASSERT_TRUE(write_sound_file_types(audio, custom, std::array{AudioFileType::Wav}).ok());
            auto written = read_wav(custom);
            ASSERT_TRUE(written);
            EXPECT_EQ(written->extra, audio.extra);
            EXPECT_EQ(written->data, audio.data);
            const std::string info = sh("soxi " + quoted(custom));
            EXPECT_NE(info.find("MS ADPCM"), std::string::npos) << info;

            ASSERT_TRUE(audio.convert_to_pcm().ok());
            expect_same_samples(audio.data, sox_decode(dir, custom));
        }
    }
}

}  // namespace
}  // namespace kelvor
