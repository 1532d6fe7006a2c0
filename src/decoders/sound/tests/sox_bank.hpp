#pragma once
// A bank with streamed files in several languages, holding MS-ADPCM that sox
// made, and sox's decode of each version: the sound decoder's and the sound
// export's tests check their samples against it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kelvor/audio/audio_file_type.hpp"
#include "support/byte_writer.hpp"
#include "support/game_fixtures.hpp"
#include "support/sound_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace evil_within::test {

namespace fs = std::filesystem;
namespace game = kelvor::test::game;

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// sox's decode of an MS-ADPCM WAVE file to 16-bit PCM.
inline std::vector<uint8_t> sox_decode(const fs::path& file) {
    const fs::path out = file.parent_path() / (file.stem().string() + "_ref.wav");
    EXPECT_EQ(kelvor::test::run_command("sox -V1 " + quoted(file) + " -e signed-integer -b 16 " + quoted(out)), 0);
    auto wave = game::read_wave(out);
    EXPECT_TRUE(wave);
    return wave ? wave->data : std::vector<uint8_t>{};
}

// The same sound with another coefficient table (every pair changed), written
// as a WAVE file so that sox decodes it with that table too.
inline game::WaveSound with_changed_table(const game::WaveSound& sound, const fs::path& file) {
    game::WaveSound changed = sound;
    kelvor::test::ByteWriter extra;
    extra.raw(sound.extra.data(), 2).u16(7);
    const int16_t table[7][2] = {{240, 8}, {448, -200}, {16, 8}, {200, 48}, {256, -16}, {400, -160}, {360, -200}};
    for (const auto& pair : table) extra.i16(pair[0]).i16(pair[1]);
    changed.extra = extra.bytes();
    kelvor::Audio audio;
    audio.extra = changed.extra;
    audio.data = changed.data;
    audio.block_align = changed.block_align;
    audio.channels = changed.channels;
    audio.sample_rate = changed.sample_rate;
    audio.bits_per_sample = changed.bits_per_sample;
    audio.format = kelvor::AudioFormat::MsAdpcm;
    EXPECT_TRUE(kelvor::write_sound_file_types(audio, file, std::array{kelvor::AudioFileType::Wav}).ok());
    return changed;
}

struct Version {
    const char* language;
    game::WaveSound sound;
    std::vector<uint8_t> reference;  // sox's decode
};

// snd.tangoresource with the bank sfx/door.sample in three languages, two
// more whose format no writer accepts (no sample rate, no channels) and one
// whose streamed file is missing, each streamed file holding other keys
// around the bank's.
class SoxBank : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path work = tree_.root() / "work";
        fs::create_directories(work);
        auto mono = game::sox_ms_adpcm(work, "mono", 1, 22050, 1012 * 9, "sine 300 square 57 whitenoise remix - gain -0.5");
        auto stereo = game::sox_ms_adpcm(work, "stereo", 2, 44100, 2036 * 5, "sine 440 square 91 pinknoise gain -1");
        ASSERT_TRUE(mono && stereo) << "sox failed";
        const fs::path changed_file = work / "changed.wav";
        game::WaveSound changed = with_changed_table(*mono, changed_file);

        versions_[""] = {"", *mono, sox_decode(work / "mono_sox.wav")};
        versions_["fr"] = {"fr", *stereo, sox_decode(work / "stereo_sox.wav")};
        versions_["de"] = {"de", changed, sox_decode(changed_file)};
        game::WaveSound no_rate = *mono;
        no_rate.sample_rate = 0;
        game::WaveSound no_channels = *mono;
        no_channels.channels = 0;
        unwritable_["it"] = no_rate;
        unwritable_["en"] = no_channels;

        std::vector<game::BankVersion> bank = {game::bank_version(*mono, -1), game::bank_version(*stereo, 2),
                                               game::bank_version(*mono, 7),  // not listed
                                               game::bank_version(changed, 4), game::bank_version(*mono, 1),
                                               game::bank_version(no_rate, 3), game::bank_version(no_channels, 0)};
        index_ = game::IndexBuilder(game::Flavour::TangoResource)
                     .add("sfx/door.sample", "sample", game::sound_bank(bank))
                     .write(tree_, "snd");
        game::IndexBuilder(game::Flavour::TangoResource).write(tree_, "common");
        for (const auto& [language, v] : versions_) {
            game::StreamedFile file;
            file.keys = {{"compressed/sfx/window.msadpcm", std::vector<uint8_t>(700, 3)},
                         {"compressed/sfx/door.msadpcm", v.sound.data},
                         {"compressed/sfx/door.msadpcm", std::vector<uint8_t>(64, 9)}};
            game::write_streamed(index_, language, file.build());
        }
        for (const auto& [language, sound] : unwritable_) {
            game::StreamedFile file;
            file.keys = {{"compressed/sfx/door.msadpcm", sound.data}};
            game::write_streamed(index_, language, file.build());
        }
    }

    game::GameTree tree_;
    fs::path index_;
    std::map<std::string, Version> versions_;
    std::map<std::string, game::WaveSound> unwritable_;
};

}  // namespace evil_within::test
