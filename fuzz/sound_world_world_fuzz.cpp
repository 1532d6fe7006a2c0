// The entity walk of a world over outside bytes. The first byte picks the
// flavour; the rest is the entity source. The asset map holds two models and
// a declaration whose bytes cannot be read, so look-ups, queueing and a
// failed declaration are all reachable.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "decoders/world/world_scene.hpp"
#include "export/world_export.hpp"

namespace {

const kelvor::AssetMap<evil_within::GameAsset>& assets() {
    static const auto map = [] {
        kelvor::AssetMap<evil_within::GameAsset> m;
        for (const char* name : {"m", "props/barrel.model"}) {
            evil_within::ModelAsset model;
            model.entry.name = name;
            m.emplace(evil_within::hash_text(name), evil_within::GameAsset(std::move(model)));
        }
        evil_within::RawFileAsset decl;
        decl.entry.name = "generated/decls/stm/s.stm.decl";
        decl.entry.container = std::make_shared<const std::filesystem::path>("/nonexistent/zelka-fuzz/w.tangoresource");
        decl.entry.size = decl.entry.stored_size = 16;
        decl.resource_type = "stm";
        m.emplace(evil_within::hash_text("stm/generated/decls/stm/s.stm.decl"), evil_within::GameAsset(std::move(decl)));
        return m;
    }();
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool little_endian = data[0] & 1;
    auto pending = std::make_shared<kelvor::PendingIds>();
    (void)evil_within::read_world_scenes({data + 1, size - 1}, little_endian, assets(), evil_within::world_model_placer(pending));
    return 0;
}
