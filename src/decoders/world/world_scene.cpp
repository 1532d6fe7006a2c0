#include "decoders/world/world_scene.hpp"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <new>

#include "catalogue/resource_file.hpp"
#include "kelvor/math/matrix.hpp"
#include "kelvor/utils/bounded_reader.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "kelvor/utils/utf8.hpp"

namespace evil_within {

using kelvor::Endian;
using kelvor::err;
using kelvor::Result;
namespace fs = std::filesystem;

std::optional<WorldSceneKind> world_class_scene(std::string_view class_name) noexcept {
    static constexpr std::string_view kStatic[] = {"idStaticEntity", "idInstanceEntity"};
    static constexpr std::string_view kEntities[] = {"idFuncRotate",       "tngClothEntity",     "idProp_Moveable",
                                                     "idDoor_Parametric",  "idLadderParametric", "idDamageableEntity",
                                                     "idVillage_CenterGate"};
    for (auto c : kStatic)
        if (class_name == c) return WorldSceneKind::Static;
    for (auto c : kEntities)
        if (class_name == c) return WorldSceneKind::Entities;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Names

size_t UniqueNames::Hash::operator()(std::string_view s) const { return static_cast<size_t>(hash_text(s)); }

void UniqueNames::reserve(size_t count) { used_.reserve(count); }

std::string UniqueNames::take(std::string name) {
    if (used_.insert(name).second) return name;
    // Candidates are tried in order and only ever become taken, so the ones a
    // base name has tried before are still taken: resume after them.
    auto [it, fresh] = next_suffix_.try_emplace(name, 0);
    std::string candidate;
    for (;;) {
        const uint64_t n = it->second++;
        candidate.assign(name);
        candidate += '_';
        char digits[24];
        auto done = std::to_chars(digits, digits + sizeof digits, n);
        candidate.append(digits, done.ptr);
        if (used_.insert(candidate).second) return candidate;
    }
}

// ---------------------------------------------------------------------------
// Entity records

namespace {

// A u32 little-endian length and that many UTF-8 bytes, viewed in place.
Result<std::string_view, AssetError> read_text(GameBytesReader& in) {
    KELVOR_TRY_ASSIGN(length, in.read<uint32_t>(Endian::Little));
    KELVOR_TRY_ASSIGN(text, in.text(length));
    if (!kelvor::utf8::is_valid(text)) return err(AssetError(IoError::invalid_data()));
    return text;
}

// What the walk looks up and remembers across the records of one source.
class SceneBuilder {
public:
    SceneBuilder(const kelvor::AssetMap<GameAsset>& assets, const ModelPlacer& place)
        : assets_(assets), place_(place) {
        scenes_[0].kind = WorldSceneKind::Static;
        scenes_[1].kind = WorldSceneKind::Entities;
    }

    Result<void, AssetError> read(std::span<const uint8_t> bytes, bool little_endian);
    WorldScenes take() { return std::move(scenes_); }

private:
    // One record from `start`; gives where the next one starts.
    Result<uint64_t, AssetError> record(GameBytesReader& in, uint64_t start);
    // The model name a ".stm" name stands for (its declaration's lod0 line).
    Result<std::string, AssetError> resolve_stm(std::string_view model);
    // The path of the model an entity names, none when it names no model;
    // the placer gives it the first time each model is placed.
    Result<const std::string*, AssetError> place_model(std::string_view model);

    const kelvor::AssetMap<GameAsset>& assets_;
    const ModelPlacer& place_;
    Endian order_ = Endian::Little;  // the source's flavour
    WorldScenes scenes_;
    UniqueNames names_;
    std::unordered_map<std::string, std::string> stm_models_;
    // Model names looked up so far by their id: the cast path, or none for
    // an id that is no model. Levels place few models many times, so this
    // small table answers most look-ups without the asset map.
    std::unordered_map<uint64_t, std::optional<std::string>> models_;
};

// The fewest bytes a record of an exported class with a model takes.
constexpr uint64_t kSmallestPlacedRecord = 169;

Result<void, AssetError> SceneBuilder::read(std::span<const uint8_t> bytes, bool little_endian) {
    GameBytesReader in(bytes);
    order_ = little_endian ? Endian::Little : Endian::Big;
    KELVOR_TRY(in.seek_within(4));
    KELVOR_TRY_ASSIGN(count, in.read<uint32_t>(order_));
    // Sized from what the bytes can hold, not from the count alone.
    const size_t most = static_cast<size_t>(std::min<uint64_t>(count, bytes.size() / kSmallestPlacedRecord));
    names_.reserve(most);
    scenes_[0].entities.reserve(most);  // most placed entities are static
    uint64_t next = 8;
    for (uint32_t i = 0; i < count; ++i) {
        KELVOR_TRY_ASSIGN(after, record(in, next));
        next = after;
    }
    return {};
}

Result<uint64_t, AssetError> SceneBuilder::record(GameBytesReader& in, uint64_t start) {
    KELVOR_TRY(in.seek_within(start));
    KELVOR_TRY_ASSIGN(present, in.read<uint8_t>());
    if (present == 0) return start + 2;
    KELVOR_TRY(in.skip_within(2));
    KELVOR_TRY_ASSIGN(strings, in.read<uint32_t>(order_));
    for (uint32_t s = 0; s < strings; ++s) KELVOR_TRY(read_text(in));
    const uint64_t s_at = in.position();
    KELVOR_TRY(in.skip_within(4));
    KELVOR_TRY_ASSIGN(length, in.read<uint32_t>(order_));
    const uint64_t next = s_at + length;
    KELVOR_TRY(in.skip_within(4));
    KELVOR_TRY_ASSIGN(class_name, read_text(in));
    const auto kind = world_class_scene(class_name);
    if (!kind) return next;

    float values[12];
    for (float& v : values) {
        KELVOR_TRY_ASSIGN(f, in.read<float>(order_));
        v = f;
    }
    KELVOR_TRY_ASSIGN(raw_name, read_text(in));
    // The name is written as a cast string, whose writer stores a NUL as "_"
    // (replace_nul): the same rule applies here, before the name is made
    // unique, so "a\0b" gets a suffix beside another entity's "a_b" instead
    // of the same name.
    std::string safe_name(raw_name);
    kelvor::replace_nul(safe_name);
    std::string name = names_.take(std::move(safe_name));

    KELVOR_TRY(in.skip_within(1));
    KELVOR_TRY_ASSIGN(key, read_text(in));
    if (key != "entityDef") return next;
    KELVOR_TRY_ASSIGN(skipped, in.read<uint32_t>(Endian::Little));
    KELVOR_TRY(in.skip_within(uint64_t{skipped}));
    KELVOR_TRY(in.skip_within(4 + 48 + 25));
    KELVOR_TRY_ASSIGN(words, in.read<uint32_t>(order_));
    KELVOR_TRY(in.skip_within(uint64_t{words} * 4));
    KELVOR_TRY_ASSIGN(model_text, read_text(in));
    std::string_view model = model_text;
    if (class_name == "idDamageableEntity") {
        KELVOR_TRY_ASSIGN(second, read_text(in));
        model = second;
    }
    if (model.empty()) return next;

    std::string resolved;
    if (model.size() >= 4 && model.ends_with(".stm")) {
        KELVOR_TRY_ASSIGN(lod0, resolve_stm(model));
        resolved = std::move(lod0);
        model = resolved;
    }
    KELVOR_TRY_ASSIGN(path, place_model(model));
    if (!path) return next;

    kelvor::Matrix3x3 matrix;
    std::copy(values + 3, values + 12, matrix.m.begin());
    const auto [rotation, scale] = kelvor::decompose_matrix(matrix);
    WorldEntity entity;
    entity.rotation = rotation;
    entity.model_path = *path;
    entity.name = std::move(name);
    entity.position = {values[0], values[1], values[2]};
    entity.scale = scale;
    scenes_[*kind == WorldSceneKind::Static ? 0 : 1].entities.push_back(std::move(entity));
    return next;
}

Result<std::string, AssetError> SceneBuilder::resolve_stm(std::string_view model) {
    if (auto cached = stm_models_.find(std::string(model)); cached != stm_models_.end()) return cached->second;
    std::string key = "stm/generated/decls/stm/";
    key += model;
    key += ".decl";
    std::string resolved(model);
    const auto found = assets_.find(hash_text(key));
    if (found != assets_.end() && found->second.kind() == AssetKind::RawFile) {
        auto bytes = read_resource_entry(found->second.entry(), false);
        if (!bytes) return err(bytes.error());
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!kelvor::utf8::is_valid(text)) {
            AssetError e = AssetError::make(AssetError::Kind::Utf8);
            e.bytes = std::move(*bytes);
            return err(std::move(e));
        }
        for (size_t at = 0; at <= text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = kelvor::utf8::trim(text.substr(at, end - at));
            if (line.starts_with("lod0")) {
                std::string rest;
                for (char c : line.substr(4))
                    if (c != '"') rest += c;
                resolved = std::string(kelvor::utf8::trim(rest));
                break;
            }
            at = end + 1;
        }
    }
    stm_models_.emplace(std::string(model), resolved);
    return resolved;
}

Result<const std::string*, AssetError> SceneBuilder::place_model(std::string_view model) {
    const uint64_t id = hash_text(model);
    auto [known, fresh] = models_.try_emplace(id);
    if (!fresh) return known->second ? &*known->second : nullptr;
    const auto found = assets_.find(id);
    if (found == assets_.end() || found->second.kind() != AssetKind::Model) return nullptr;
    const ResourceEntry& entry = found->second.entry();
    auto path = place_(entry);
    if (!path) return err(std::move(path.error()));
    known->second = std::move(*path);
    return &*known->second;
}

}  // namespace

Result<WorldScenes, AssetError> read_world_scenes(std::span<const uint8_t> bytes, bool little_endian,
                                                  const kelvor::AssetMap<GameAsset>& assets,
                                                  const ModelPlacer& place) {
    try {
        SceneBuilder builder(assets, place);
        KELVOR_TRY(builder.read(bytes, little_endian));
        return builder.take();
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    }
}

}  // namespace evil_within
