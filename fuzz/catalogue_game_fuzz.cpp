// A whole game loaded from outside bytes: the input is a small game tree (the
// shared index, its .pkr data file, a tile store and a .vmtr index), written
// to a folder and loaded through GameAssetManager, so the loader, the list
// information readers, the entry reads and the cache mount meet hostile
// bytes together. The load may fail; it must not crash, hang or take memory
// out of proportion to the bytes (libFuzzer's -rss_limit_mb).
//
// Input: byte 0 chooses the flavour (bit 0: .ptr) and adds raw files (bit 1)
// or every resource as a raw file (bit 2) to the kinds listed; then up to four
// files in this order, each a u32 little-endian length and its bytes: the
// index, the .pkr file, the .pages store, the .vmtr text. A file whose bytes
// are missing is not written.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <unistd.h>

#include <tbb/task_arena.h>

#include "game/evil_within.hpp"
#include "kelvor/utils/bounded_reader.hpp"

namespace {

namespace fs = std::filesystem;

// The folder the inputs are written to, removed when the process ends (by
// the object's own destructor: a handler that looked the path up at exit
// would find it destroyed already).
struct GameRoot {
    fs::path path = fs::temp_directory_path() / ("zelka-game-fuzz-" + std::to_string(::getpid()));
    GameRoot() {
        fs::create_directories(path / "base" / "ptr");
        fs::create_directories(path / "virtualtextures");
    }
    ~GameRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    GameRoot(const GameRoot&) = delete;
    GameRoot& operator=(const GameRoot&) = delete;
};

const fs::path& game_root() {
    static const GameRoot root;
    return root.path;
}

void put(const fs::path& path, std::span<const uint8_t> bytes, bool present) {
    std::error_code ec;
    fs::remove(path, ec);
    if (!present) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool ptr = data[0] & 1;
    uint32_t load_settings = 0x1F;
    if (data[0] & 2) load_settings |= 0x20;
    if (data[0] & 4) load_settings |= 0x40;

    kelvor::BoundedReader<kelvor::ShortRead> in(data + 1, size - 1);
    std::span<const uint8_t> files[4];
    bool present[4] = {};
    for (int i = 0; i < 4; ++i) {
        const auto length = in.read<uint32_t>();
        if (!length) break;
        files[i] = *in.bytes(std::min<uint64_t>(*length, in.remaining()));
        present[i] = true;
    }

    const fs::path& root = game_root();
    const fs::path index = ptr ? root / "base" / "ptr" / "common.ptr" : root / "base" / "common.tangoresource";
    put(root / "base" / "ptr" / "common.ptr", files[0], ptr && present[0]);
    put(root / "base" / "common.tangoresource", files[0], !ptr && present[0]);
    put(root / "base" / "common.pkr", files[1], present[1]);
    put(root / "virtualtextures" / "_common.pages", files[2], present[2]);
    put(root / "virtualtextures" / "t.vmtr", files[3], present[3]);

    evil_within::GameAssetManager manager;
    kelvor::Settings settings;
    settings.load_settings = load_settings;
    static tbb::task_arena arena(2);
    arena.execute([&] {
        if (!manager.load_game_files(settings, {index})) {
            // Every listed row can be shown.
            for (size_t row = 0; row < manager.visible_count(); ++row) (void)manager.asset_row(row);
        }
    });
    return 0;
}
