// The sound export of a bank with streamed files in several languages,
// loaded through the game's asset manager and exported by the export job:
// the files hold sox's decode of every version.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoders/sound/tests/sox_bank.hpp"
#include "game/evil_within.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
namespace game = kelvor::test::game;
using test::quoted;
using test::SoxBank;

// The export job writes every listed version as WAV and FLAC: the WAV holds
// sox's decode, flac accepts the FLAC file and decodes it to the same samples.
// A version no writer accepts is an error and leaves no file of any type.
TEST_F(SoxBank, ExportedWavAndFlacHoldSoxsDecode) {
    GameAssetManager manager;
    kelvor::Settings settings = kelvor::default_settings();
    settings.audio_settings = kelvor::kAudioWav | kelvor::kAudioFlac;
    settings.output_directory = (tree_.root() / "out").string();
    ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index_}); }), std::nullopt);
    std::vector<uint64_t> rows(manager.visible_count());
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
    manager.export_assets(settings, sender, rows);

    const fs::path sounds = tree_.root() / "out" / "sounds" / "sfx";
    for (const auto& [language, v] : versions_) {
        SCOPED_TRACE(language);
        const std::string stem = language.empty() ? "door" : "door_" + language;
        auto wav = game::read_wave(sounds / (stem + ".wav"));
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->channels, v.sound.channels);
        EXPECT_EQ(wav->sample_rate, v.sound.sample_rate);
        EXPECT_EQ(wav->bits_per_sample, 16);
        EXPECT_TRUE(wav->data == v.reference) << "WAV samples differ from sox's decode";

        const fs::path flac = sounds / (stem + ".flac");
        EXPECT_EQ(kelvor::test::run_command("flac -s -t " + quoted(flac)), 0);
        const fs::path decoded = tree_.root() / "work" / (stem + "_flac.wav");
        ASSERT_EQ(kelvor::test::run_command("flac -s -d -f -o " + quoted(decoded) + " " + quoted(flac)), 0);
        auto back = game::read_wave(decoded);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->channels, v.sound.channels);
        EXPECT_TRUE(back->data == v.reference) << "FLAC samples differ from sox's decode";
    }
    // The version whose streamed file is missing is a placeholder: skipped.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(sounds)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"door.flac", "door.wav", "door_de.flac", "door_de.wav",
                                               "door_fr.flac", "door_fr.wav"}));
    auto assets = manager.store().assets->read();
    size_t refused = 0;
    for (const auto& [id, asset] : *assets) {
        const SoundAsset* sound = asset.as<SoundAsset>();
        if (!sound || !unwritable_.count(std::string(sound->language))) continue;
        EXPECT_EQ(sound->status.load(), AssetStatus::Error) << sound->language;
        ++refused;
    }
    EXPECT_EQ(refused, unwritable_.size());
}

}  // namespace
}  // namespace evil_within
