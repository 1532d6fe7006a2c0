// Sounds: a minute of stereo 44.1 kHz MS-ADPCM that sox made, read from its
// bank and streamed file and exported to WAV and FLAC on one worker (counter
// x_realtime), beside the peers doing the same work: sox decoding the sound to
// WAV and flac encoding that WAV.
// Worlds: an entity source of 100,000 entities walked (entities per second)
// and walked and written as its two scene files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include <tbb/global_control.h>

#include "game/evil_within.hpp"
#include "decoders/sound/sound_bank.hpp"
#include "export/sound_export.hpp"
#include "export/world_export.hpp"
#include "decoders/world/world_scene.hpp"
#include "kelvor/audio/audio_file_type.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"
#include "support/sound_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/world_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace game = kelvor::test::game;
using namespace evil_within;

// Sample rate of the generated sound. With kSeconds it gives the frame count handed to sox: 44,100
// × 60 = 2,646,000 frames per channel.
constexpr int kRate = 44100;
// Seconds of audio per run. It also feeds the x_realtime counter, so that counter reads as seconds
// of sound handled per second of wall time.
constexpr int kSeconds = 60;

// Wraps the path in single quotes so that spaces in it survive the shell splitting of the command
// lines given to run_command.
std::string quoted(const fs::path& p) {
    std::string out(1, '\'');
    out += p.string();
    out += '\'';
    return out;
}

// The game with its one sound, made once.
struct SoundGame {
    // Temporary game folder. Its root holds the "work" folder with the sound files and the "out"
    // folder the export writes into.
    game::GameTree tree;
    // Set only after sox_ms_adpcm has returned a wave. The peer benchmark passes this path to sox
    // as its input.
    fs::path sox_file;
    // Path that the music index write returns. The streamed file is written against it, so it must
    // be set before write_streamed runs.
    fs::path index;
    GameAssetManager manager;
    // Stays null when any setup step returns early. Every sound benchmark checks it and skips with
    // an error rather than dereferencing it.
    const SoundAsset* sound = nullptr;

    // The setup steps run in this order: the sound is made, the music index with its bank is
    // written, the streamed file holding the compressed data is written, an index with no entries
    // is written under "common", and then the game files are loaded.
    SoundGame() {
        const fs::path work = tree.root() / "work";
        fs::create_directories(work);
        auto wave = game::sox_ms_adpcm(work, "minute", 2, kRate, kRate * kSeconds,
                                       "sine 220 pinknoise gain -6");
        // Without a wave, for example when sox is missing, construction ends here and sound stays
        // null.
        if (!wave) return;
        sox_file = work / "minute_sox.wav";
        index = game::IndexBuilder(game::Flavour::TangoResource)
                    .add("music/minute.sample", "sample", game::sound_bank({game::bank_version(*wave, -1)}))
                    .write(tree, "music");
        game::StreamedFile streamed;
        streamed.keys = {{"compressed/music/minute.msadpcm", wave->data}};
        game::write_streamed(index, "", streamed.build());
        game::IndexBuilder(game::Flavour::TangoResource).write(tree, "common");
        // The load runs inside the worker pool. A truthy result ends construction with sound still
        // null.
        if (kelvor::run_in_pool([&] { return manager.load_game_files(kelvor::default_settings(), {index}); })) return;
        auto assets = manager.store().assets->read();
        // Picks the first asset that converts to a SoundAsset in the store's iteration order.
        for (const auto& [id, asset] : *assets)
            if ((sound = asset.as<SoundAsset>())) break;
    }
};

// Function-local static, so the game is built once on the first call and shared by all three sound
// benchmarks. The C++ rules make that first initialisation happen only once.
SoundGame& sound_game() {
    static SoundGame g;
    return g;
}

void realtime_counter(benchmark::State& state) {
    // kIsIterationInvariantRate multiplies the value by the iteration count and divides by the
    // elapsed time. For example, 60 s of audio at 0.5 s per export reports 120.
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SoundExportWavFlac(benchmark::State& state) {
    // Caps TBB at one thread for as long as this object lives, so the export runs on one worker.
    tbb::global_control one_worker(tbb::global_control::max_allowed_parallelism, 1);
    SoundGame& g = sound_game();
    if (!g.sound) return state.SkipWithError("sox could not make the sound");
    kelvor::Settings settings = kelvor::default_settings();
    settings.audio_settings = kelvor::kAudioWav | kelvor::kAudioFlac;
    settings.output_directory = (g.tree.root() / "out").string();
    // The context is built once, outside the timing. Every iteration repeats the whole export,
    // both formats, into the same output directory.
    const auto context = GameJobContext::make(g.manager.store(), settings, {}, nullptr);
    for (auto _ : state) {
        auto r = export_sound_kind(*g.sound, context);
        // Stops at the first failed export and reports its error message.
        if (!r) return state.SkipWithError(r.error().message().c_str());
    }
    realtime_counter(state);
}
BENCHMARK(BM_SoundExportWavFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoundRead(benchmark::State& state) {
    SoundGame& g = sound_game();
    if (!g.sound) return state.SkipWithError("sox could not make the sound");
    for (auto _ : state) {
        auto audio = read_sound(*g.sound);
        if (!audio) return state.SkipWithError(audio.error().message().c_str());
        // Keeps the decoded buffer observable, so the read cannot be optimised away.
        benchmark::DoNotOptimize(audio->data.data());
    }
    realtime_counter(state);
}
BENCHMARK(BM_SoundRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peers: sox decodes the MS-ADPCM file to a 16-bit WAV, flac encodes it
// (at its default level, with its own block size); each run is a process.
void BM_PeerSoxDecodeFlacEncode(benchmark::State& state) {
    SoundGame& g = sound_game();
    if (!g.sound) return state.SkipWithError("sox could not make the sound");
    const fs::path wav = g.tree.root() / "work" / "peer.wav";
    const fs::path flac = g.tree.root() / "work" / "peer.flac";
    for (auto _ : state) {
        // The work happens in child processes, so each iteration is timed by hand with the wall
        // clock, process start-up included, and reported through SetIterationTime (UseManualTime).
        const auto start = std::chrono::steady_clock::now();
        // The || short-circuits, so flac runs only when sox has succeeded. flac's -f overwrites
        // the previous iteration's output.
        if (kelvor::test::run_command("sox -V1 " + quoted(g.sox_file) + " -e signed-integer -b 16 " + quoted(wav)) != 0 ||
            kelvor::test::run_command("flac -s -f -o " + quoted(flac) + " " + quoted(wav)) != 0)
            return state.SkipWithError("sox or flac failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    realtime_counter(state);
}
BENCHMARK(BM_PeerSoxDecodeFlacEncode)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---------------------------------------------------------------------------
// Worlds

constexpr size_t kEntities = 100000;
// Models are drawn from indices 0 to 999, so the asset map holds at most 1,000 entries.
constexpr size_t kModels = 1000;

// The encoded entity source, plus one ModelAsset per distinct model path, keyed by hash_text of
// that path.
struct WorldData {
    std::vector<uint8_t> source;
    kelvor::AssetMap<GameAsset> assets;
};

// Classes as a level mixes them (most static, some entities, some others),
// a name from 20,000 (so many repeat) and a model from 1,000.
const WorldData& world_data() {
    static const WorldData data = [] {
        WorldData d;
        // The fixed seed gives the same world on every run. Each field below draws from rng in
        // turn, so reordering the draws changes the world.
        std::mt19937 rng(7);
        // Ten entries, four of them idStaticEntity, so rng() % 10 picks that class 40% of the
        // time.
        const char* classes[] = {"idStaticEntity", "idStaticEntity", "idStaticEntity", "idInstanceEntity",
                                 "idStaticEntity", "idProp_Moveable", "idDoor_Parametric", "idLight",
                                 "idFuncRotate",   "idDamageableEntity"};
        std::vector<game::EntityRecord> records(kEntities);
        for (size_t i = 0; i < kEntities; ++i) {
            game::EntityRecord& r = records[i];
            r.strings = {"spawn", "entity_" + std::to_string(i)};
            r.class_name = classes[rng() % 10];
            r.name = "ent_" + std::to_string(rng() % 20000);
            r.position = {float(rng() % 4096), float(rng() % 4096), float(rng() % 512)};
            const uint32_t model = rng() % kModels;
            // Set folders come from the model index modulo 50. For example, model 123 gives
            // "models/props/set23/p123.lwo".
            r.model = "models/props/set" + std::to_string(model % 50) + "/p" + std::to_string(model) + ".lwo";
            // A damageable entity's second model repeats its first, so it adds no new asset path.
            if (r.class_name == "idDamageableEntity") r.second_model = r.model;
            r.skipped = 40;
            r.words = 4;
        }
        d.source = game::entity_source(true, records);
        for (const auto& r : records) {
            const uint64_t id = hash_text(r.model);
            // Repeated model paths are skipped, so each path gets one asset.
            if (d.assets.count(id)) continue;
            ModelAsset m;
            m.entry.name = r.model;
            d.assets.emplace(id, GameAsset(std::move(m)));
        }
        return d;
    }();
    return data;
}

void entity_counter(benchmark::State& state) {
    // Reports kEntities per iteration as a rate, that is, entities per second.
    state.counters["entities_per_s"] =
        benchmark::Counter(double(kEntities), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WorldWalk100k(benchmark::State& state) {
    const WorldData& d = world_data();
    for (auto _ : state) {
        // A fresh PendingIds each iteration, so nothing the placer records carries over between
        // iterations.
        auto pending = std::make_shared<kelvor::PendingIds>();
        auto scenes = read_world_scenes(d.source, true, d.assets, world_model_placer(pending));
        if (!scenes) return state.SkipWithError(scenes.error().message().c_str());
        benchmark::DoNotOptimize(scenes->data());
    }
    entity_counter(state);
}
BENCHMARK(BM_WorldWalk100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorldWalkAndWrite100k(benchmark::State& state) {
    const WorldData& d = world_data();
    kelvor::test::TempDir out;
    kelvor::Settings settings = kelvor::default_settings();
    settings.output_directory = out.path().string();
    for (auto _ : state) {
        auto pending = std::make_shared<kelvor::PendingIds>();
        auto scenes = read_world_scenes(d.source, true, d.assets, world_model_placer(pending));
        if (!scenes) return state.SkipWithError(scenes.error().message().c_str());
        // Each scene is moved into the writer, so the scenes are not used again after this loop.
        for (WorldScene& scene : *scenes) {
            auto written = export_world_scene(settings, "generated/maps/bench.entitysource", std::move(scene),
                                              WorldSceneOptions{std::nullopt, 2.0f});
            if (!written) return state.SkipWithError("scene write failed");
        }
    }
    entity_counter(state);
}
BENCHMARK(BM_WorldWalkAndWrite100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
