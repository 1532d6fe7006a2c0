#include "catalogue/list_info.hpp"

#include <cstring>
#include <system_error>

#include "kelvor/utils/byte_cursor.hpp"

namespace evil_within {

using kelvor::ByteCursor;
using kelvor::Endian;
using kelvor::err;
using kelvor::Result;
namespace fs = std::filesystem;

namespace {

constexpr Endian flavour_order(const ResourceEntry& e) { return e.in_pkr ? Endian::Little : Endian::Big; }

AssetError eof() { return AssetError(IoError::eof()); }

// Bytes of a stored entry are read only as far as its reader usually needs;
// when a walk runs past them the whole entry is read and the walk repeated,
// so the result is the one the whole entry gives.
constexpr uint32_t kImageHead = 64;
constexpr uint32_t kModelHead = 16;
constexpr uint32_t kBaseModelHead = 4096;
constexpr uint32_t kSoundBankHead = 1024;
constexpr uint32_t kAnimationSetHead = 8;

template <class Payload, class Parse>
Result<Payload, AssetError> with_head(const DataFile& file, ResourceEntry& entry, uint32_t prefix, Parse&& parse) {
    auto head = file.head(entry, prefix);
    if (!head) return err(head.error());
    auto result = parse(std::span<const uint8_t>(head->bytes));
    if (result || head->complete || !result.error().is_io(IoErrorKind::UnexpectedEof)) return result;
    auto whole = file.read(entry, true);
    if (!whole) return err(whole.error());
    return parse(std::span<const uint8_t>(*whole));
}

template <class Fn>
auto with_opened(const ResourceEntry& entry, Fn&& fn) -> decltype(fn(std::declval<const DataFile&>())) {
    auto path = entry_data_file(entry);
    if (!path) return err(path.error());
    auto file = DataFile::open(*path);
    if (!file) return err(file.error());
    return fn(*file);
}

AtomicStatus status_if(bool placeholder) {
    return placeholder ? AtomicStatus(AssetStatus::Placeholder) : AtomicStatus(AssetStatus::Loaded);
}

}  // namespace

std::optional<std::string_view> sound_language(int32_t index) noexcept {
    switch (index) {
        case -1: return std::string_view{};
        case 0:
        case 5: return std::string_view{"en"};
        case 1: return std::string_view{"es"};
        case 2: return std::string_view{"fr"};
        case 3: return std::string_view{"it"};
        case 4: return std::string_view{"de"};
        default: return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Parsers over the head bytes

Result<ImageAsset, AssetError> parse_image_info(ResourceEntry& entry, std::span<const uint8_t> data) {
    const bool le = entry.in_pkr;
    if (data.size() < (le ? 50u : 54u)) return err(eof());
    static constexpr uint8_t kMagicLe[4] = {0x42, 0x49, 0x4D, 0x08};
    static constexpr uint8_t kMagicBe[4] = {0x09, 0x4D, 0x49, 0x42};
    if (std::memcmp(data.data() + 4, le ? kMagicLe : kMagicBe, 4) != 0) return err(AssetError::invalid_data());
    const size_t at = le ? 12 : 16;
    ImageAsset out;
    out.width = ByteCursor::load<uint32_t>(data.data() + at, flavour_order(entry));
    out.height = ByteCursor::load<uint32_t>(data.data() + at + 4, flavour_order(entry));
    out.status = status_if(out.width == 0 && out.height == 0);
    out.entry = std::move(entry);
    return out;
}

Result<ModelAsset, AssetError> parse_model_info(ResourceEntry& entry, bool is_base_model,
                                                std::span<const uint8_t> data) {
    ModelAsset out;
    out.is_base_model = is_base_model;
    if (!is_base_model) {
        if (data.size() < 12) return err(eof());
        out.mesh_count = ByteCursor::load<uint32_t>(data.data() + 8, flavour_order(entry));
        out.status = status_if(out.mesh_count == 0);
        out.entry = std::move(entry);
        return out;
    }
    // Every number of a base model is big-endian in both flavours.
    ByteCursor c(data);
    const uint64_t s = entry.in_pkr ? 37 : 41;
    if (!c.seek(s)) return err(eof());
    auto block = c.u32be();
    if (!block || !c.skip(2)) return err(eof());
    auto joints = c.u16be();
    if (!joints) return err(eof());
    const uint16_t j8 = static_cast<uint16_t>((*joints + 7) & 0xFFF8);
    if (!c.seek(s + 4 + uint64_t{*block})) return err(eof());
    for (uint32_t i = 0; i < j8; ++i) {
        auto length = c.u32le();
        if (!length || !c.skip(*length)) return err(eof());
    }
    if (!c.skip(uint64_t{j8} + uint64_t{j8} * 48 + 24)) return err(eof());
    auto meshes = c.u32be();
    if (!meshes) return err(eof());
    out.mesh_count = *meshes;
    out.bone_count = *joints;
    out.status = status_if(out.mesh_count == 0 && out.bone_count == 0);
    out.entry = std::move(entry);
    return out;
}

Result<std::vector<SoundAsset>, AssetError> parse_sound_bank_info(ResourceEntry& entry,
                                                                  std::span<const uint8_t> data) {
    ByteCursor c(data);
    if (!c.skip(4)) return err(eof());
    auto count = c.u32be();
    if (!count) return err(eof());
    // A bank of no versions lists nothing: the byte at 8 and the records
    // after it are never read, so the 8 bytes up to the count suffice.
    if (*count == 0) return std::vector<SoundAsset>{};
    if (!c.skip(1)) return err(eof());
    // Both record runs must lie in the data before anything is kept.
    const uint64_t versions_at = 9;
    const uint64_t formats_at = versions_at + 12 * uint64_t{*count};
    if (formats_at + 70 * uint64_t{*count} > data.size()) return err(eof());

    std::vector<SoundAsset> out;
    if (!entry.container) return out;  // never without an index file; nothing to list
    const fs::path& container = *entry.container;
    const fs::path folder = container.has_relative_path() ? container.parent_path() : fs::path();
    const std::string stem = container.stem().string();

    for (uint32_t i = 0; i < *count; ++i) {
        const uint8_t* version = data.data() + versions_at + 12 * uint64_t{i};
        auto language = sound_language(ByteCursor::load<int32_t>(version, Endian::Big));
        if (!language) continue;
        const uint8_t* format = data.data() + formats_at + 70 * uint64_t{i};
        std::string file_name = stem;
        if (!language->empty()) {
            file_name += '_';
            file_name += *language;
        }
        file_name += ".streamed";
        std::error_code ec;
        const auto found = fs::status(folder / file_name, ec);
        const bool missing = ec || found.type() == fs::file_type::not_found;

        SoundAsset sound;
        sound.entry = entry;
        sound.language = *language;
        sound.status = status_if(missing);
        sound.index = i;
        sound.size = ByteCursor::load<uint32_t>(format + 16, Endian::Big);
        sound.channels = ByteCursor::load<uint16_t>(format + 22, Endian::Little);
        sound.sample_rate = ByteCursor::load<uint32_t>(format + 24, Endian::Little);
        out.push_back(std::move(sound));
    }
    return out;
}

Result<AnimationSetAsset, AssetError> parse_animation_set_info(ResourceEntry& entry,
                                                               std::span<const uint8_t> data) {
    if (data.size() < 8) return err(eof());
    AnimationSetAsset out;
    out.animation_count = ByteCursor::load<uint32_t>(data.data() + 4, Endian::Little);
    out.status = status_if(out.animation_count == 0);
    out.entry = std::move(entry);
    return out;
}

// ---------------------------------------------------------------------------
// Readers

Result<ImageAsset, AssetError> image_asset_info(ResourceEntry entry, const DataFile& file) {
    return with_head<ImageAsset>(file, entry, kImageHead, [&](std::span<const uint8_t> d) { return parse_image_info(entry, d); });
}

Result<ModelAsset, AssetError> model_asset_info(ResourceEntry entry, bool is_base_model, const DataFile& file) {
    return with_head<ModelAsset>(
        file, entry, is_base_model ? kBaseModelHead : kModelHead, [&](std::span<const uint8_t> d) { return parse_model_info(entry, is_base_model, d); });
}

Result<std::vector<SoundAsset>, AssetError> sound_bank_info(ResourceEntry entry, const DataFile& file) {
    return with_head<std::vector<SoundAsset>>(
        file, entry, kSoundBankHead, [&](std::span<const uint8_t> d) { return parse_sound_bank_info(entry, d); });
}

Result<AnimationSetAsset, AssetError> animation_set_info(ResourceEntry entry, const DataFile& file) {
    return with_head<AnimationSetAsset>(
        file, entry, kAnimationSetHead, [&](std::span<const uint8_t> d) { return parse_animation_set_info(entry, d); });
}

Result<ImageAsset, AssetError> image_asset_info(ResourceEntry entry) {
    return with_opened(entry, [&](const DataFile& f) { return image_asset_info(std::move(entry), f); });
}

Result<ModelAsset, AssetError> model_asset_info(ResourceEntry entry, bool is_base_model) {
    return with_opened(entry, [&](const DataFile& f) { return model_asset_info(std::move(entry), is_base_model, f); });
}

Result<std::vector<SoundAsset>, AssetError> sound_bank_info(ResourceEntry entry) {
    return with_opened(entry, [&](const DataFile& f) { return sound_bank_info(std::move(entry), f); });
}

Result<AnimationSetAsset, AssetError> animation_set_info(ResourceEntry entry) {
    return with_opened(entry, [&](const DataFile& f) { return animation_set_info(std::move(entry), f); });
}

}  // namespace evil_within
