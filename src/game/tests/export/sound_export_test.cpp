// The sound export of a bank with streamed files in several languages,
// loaded through the game's asset manager and exported by the export job:
// the files hold sox's decode of every version.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "decoders/sound/tests/sox_bank.hpp"
#include "game/evil_within.hpp"
#include "game/tests/export_statuses.hpp"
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

// One bank per format, each holding the same MS-ADPCM sound that sox made
// with one field of its format record changed, exported by the export job
// with WAV, FLAC and both chosen. A format that a chosen type refuses, or
// that no decoder or writer takes, ends as Error with no file of any type:
// every chosen type's check runs before a file is created. The rest is
// written, and soxi and flac read it.
TEST(SoundExportFormats, ARefusedFormatLeavesNoFileOfAnyType) {
    game::GameTree tree;
    const fs::path work = tree.root() / "work";
    fs::create_directories(work);
    auto sound = game::sox_ms_adpcm(work, "mono", 1, 22050, 1012 * 4, "sine 300 gain -1");
    ASSERT_TRUE(sound) << "sox failed";

    struct Case {
        const char* name;
        std::function<void(game::BankVersion&)> change;
        bool wav, flac;  // whether each type takes the format
    } cases[] = {
        {"valid", [](game::BankVersion&) {}, true, true},
        {"rate_zero", [](game::BankVersion& v) { v.sample_rate = 0; }, false, false},
        {"rate_max", [](game::BankVersion& v) { v.sample_rate = 0xFFFFFFFFu; }, false, false},
        {"byte_rate_past_32_bits", [](game::BankVersion& v) { v.sample_rate = 0x10000000; }, false, false},
        {"rate_past_flac", [](game::BankVersion& v) { v.sample_rate = 700001; }, true, false},
        {"channels_zero", [](game::BankVersion& v) { v.channels = 0; }, false, false},
        {"channels_max", [](game::BankVersion& v) { v.channels = 0xFFFF; }, false, false},
        {"block_align_zero", [](game::BankVersion& v) { v.block_align = 0; }, false, false},
        {"block_align_short_of_a_header", [](game::BankVersion& v) { v.block_align = 3; }, false, false},
        {"bits_zero", [](game::BankVersion& v) { v.bits_per_sample = 0; }, false, false},
    };
    game::IndexBuilder builder(game::Flavour::TangoResource);
    game::StreamedFile streamed;
    for (const Case& c : cases) {
        game::BankVersion version = game::bank_version(*sound, -1);
        c.change(version);
        builder.add(std::string("sfx/") + c.name + ".sample", "sample", game::sound_bank({version}));
        streamed.keys.emplace_back(std::string("compressed/sfx/") + c.name + ".msadpcm", sound->data);
    }
    const fs::path index = builder.write(tree, "snd");
    game::IndexBuilder(game::Flavour::TangoResource).write(tree, "common");
    game::write_streamed(index, "", streamed.build());

    GameAssetManager manager;
    kelvor::Settings settings = kelvor::default_settings();
    ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); }), std::nullopt);
    ASSERT_EQ(manager.visible_count(), std::size(cases));

    const std::pair<const char*, uint32_t> choices[] = {
        {"wav", kelvor::kAudioWav}, {"flac", kelvor::kAudioFlac}, {"both", kelvor::kAudioWav | kelvor::kAudioFlac}};
    for (const auto& [choice, flags] : choices) {
        SCOPED_TRACE(choice);
        const bool wav = flags & kelvor::kAudioWav, flac = flags & kelvor::kAudioFlac;
        settings.audio_settings = flags;
        settings.output_directory = (tree.root() / "out" / choice).string();
        const auto statuses = test::export_statuses(manager, settings, test::all_rows(manager));
        const fs::path sounds = tree.root() / "out" / choice / "sounds" / "sfx";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const bool written = (!wav || c.wav) && (!flac || c.flac);
            EXPECT_EQ(statuses.at(std::string("sfx/") + c.name), written ? "Exported" : "Error");
            const fs::path wav_file = sounds / (std::string(c.name) + ".wav");
            const fs::path flac_file = sounds / (std::string(c.name) + ".flac");
            EXPECT_EQ(fs::exists(wav_file), written && wav);
            EXPECT_EQ(fs::exists(flac_file), written && flac);
            if (written && wav) {
                auto read = game::read_wave(wav_file);
                ASSERT_TRUE(read);
                EXPECT_EQ(read->bits_per_sample, 16);
                std::string info;
                EXPECT_EQ(kelvor::test::run_command("soxi " + quoted(wav_file), &info), 0);
                EXPECT_NE(info.find("Sample Rate    : " + std::to_string(read->sample_rate)), std::string::npos)
                    << info;
            }
            if (written && flac) {
                EXPECT_EQ(kelvor::test::run_command("flac -s -t " + quoted(flac_file)), 0);
            }
        }
        // Nothing else: no file of a refused sound, no temporary file.
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(sounds)) files += entry.is_regular_file();
        size_t expected = 0;
        for (const Case& c : cases)
            if ((!wav || c.wav) && (!flac || c.flac)) expected += size_t(wav) + size_t(flac);
        EXPECT_EQ(files, expected);
    }
}

}  // namespace
}  // namespace evil_within
