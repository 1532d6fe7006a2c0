// A bank with streamed files in several languages, holding MS-ADPCM that sox
// made: every version decodes sample for sample as sox decodes it.
#include <gtest/gtest.h>

#include "decoders/sound/sound_bank.hpp"
#include "decoders/sound/tests/sox_bank.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "store/game_store.hpp"

namespace evil_within {
namespace {

using test::SoxBank;
using test::Version;

// The index is loaded in a worker pool, and each SoundAsset found is decoded. Versions whose
// format no writer accepts are skipped. "es" has no streamed file, so opening that file fails with
// Io.
TEST_F(SoxBank, EveryLanguageDecodesAsSoxDoes) {
    GameStore store;
    const uint32_t load_settings = kelvor::default_settings().load_settings;
    ASSERT_EQ(kelvor::run_in_pool([&] { return load_game_files(store, load_settings, {index_}); }), std::nullopt);
    auto assets = store.assets->read();
    size_t seen = 0;
    for (const auto& [id, asset] : *assets) {
        const SoundAsset* sound = asset.as<SoundAsset>();
        if (!sound) continue;
        SCOPED_TRACE(std::string(sound->language));
        // Each streamed file also holds a later key with the same name and 64 bytes of 9s, so
        // matching sox's samples shows that the first equal key is read.
        if (unwritable_.count(std::string(sound->language))) continue;
        auto audio = read_sound(*sound);
        if (sound->language == "es") {
            EXPECT_EQ(sound->status.load(), AssetStatus::Placeholder);
            ASSERT_FALSE(audio);
            EXPECT_EQ(audio.error().kind, AssetError::Kind::Io);
            continue;
        }
        ASSERT_TRUE(audio) << audio.error().message();
        const Version& v = versions_.at(std::string(sound->language));
        EXPECT_EQ(audio->format, kelvor::AudioFormat::Pcm);
        EXPECT_EQ(audio->channels, v.sound.channels);
        EXPECT_EQ(audio->sample_rate, v.sound.sample_rate);
        EXPECT_EQ(audio->bits_per_sample, 16u);
        ASSERT_EQ(audio->data.size(), v.reference.size());
        EXPECT_TRUE(audio->data == v.reference) << "samples differ from sox's decode";
        ++seen;
    }
    // Three versions decode: the unnamed one, "fr" and "de".
    EXPECT_EQ(seen, 3u);
}

}  // namespace
}  // namespace evil_within
