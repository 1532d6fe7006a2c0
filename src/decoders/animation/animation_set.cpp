/*
 * Decodes every animation of an animation set and passes each one to a sink. read_animation_set
 * chooses the source by in_pkr. A set with in_pkr set is one .mpk blob, whose records
 * for_each_mpk_animation walks; otherwise each member resource is one animation named by its file
 * stem. Both paths first find the set's skeleton rig in the asset map and feed the animations
 * through one SetDecoder. That decoder reuses its memory between members and reports a failure
 * only when no animation decoded. A sink error or a read error ends the set at once.
 */
#include "decoders/animation/animation_set.hpp"

#include <cstring>

#include "catalogue/entry_layout.hpp"
#include "catalogue/resource_file.hpp"
#include "catalogue/asset_error.hpp"
#include "decoders/animation/morpheme.hpp"
#include "decoders/animation/skeleton_rig.hpp"
#include "kelvor/utils/utf8.hpp"

namespace evil_within {

using kelvor::err;
using kelvor::Result;

namespace {

// The record size and the name field of a .mpk animation record.
constexpr uint64_t kRecordSize = 140;
constexpr uint64_t kNameSize = 128;

// Decodes the animations of one set and hands them on. Decoding failures
// skip the animation; the first is kept, so a set whose every animation
// fails reports it rather than success.
class SetDecoder {
public:
    // Keeps references to rig and sink, so both must outlive the decoder, as the callers' locals
    // do.
    SetDecoder(const SkeletonRig& rig, const SetAnimationSink& sink) : rig_(rig), sink_(sink) {}

    // A member that fails to decode is counted and skipped with success. A sink error is returned,
    // and the callers' KELVOR_TRY then ends the whole set.
    Result<void, AssetError> add(std::string_view name, std::span<const uint8_t> bytes) {
        ++members_;
        auto animation = decoder_.decode(bytes, rig_.skeleton.bones, rig_.channels);
        if (!animation) {
            if (!first_failure_) first_failure_ = animation.error();
            return {};
        }
        ++decoded_;
        auto handed = sink_(name, *animation);
        // The next member decodes into this one's memory.
        decoder_.recycle(std::move(*animation));
        return handed;
    }

    Result<void, AssetError> finish() const {
        // With three members that all fail, the first failure is returned. Two failures and one
        // decoded member succeed, and so does a set with no members.
        if (members_ > 0 && decoded_ == 0 && first_failure_) return err(*first_failure_);
        return {};
    }

private:
    const SkeletonRig& rig_;
    const SetAnimationSink& sink_;
    MorphemeDecoder decoder_;
    size_t members_ = 0;
    size_t decoded_ = 0;
    std::optional<AssetError> first_failure_;
};

// The set's skeleton: a Skeleton asset of the given name in the asset map.
Result<SkeletonRig, AssetError> set_skeleton(const GameAssetMap& map, std::string_view skeleton_name) {
    // The lookup uses the hash of the name. It fails as invalid data when no asset has that hash
    // or the asset found is not a Skeleton.
    const auto it = map.find(hash_text(skeleton_name));
    if (it == map.end() || it->second.kind() != AssetKind::Skeleton) return err(AssetError::invalid_data());
    return read_skeleton(it->second.entry());
}

Result<void, AssetError> read_mpk_set(const AnimationSetAsset& set, const GameAssetMap& assets,
                                      const SetAnimationSink& sink) {
    auto bytes = read_resource_entry(set.entry, false);
    if (!bytes) return err(bytes.error());
    const std::string_view name = set.entry.name;
    // For example, generated/anims/walk.mpk gives the skeleton name anims/walk.bmn.
    constexpr std::string_view kPrefix = "generated/", kSuffix = ".mpk";
    if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return err(AssetError::invalid_data());
    std::string skeleton_name(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    skeleton_name += ".bmn";
    auto rig = set_skeleton(assets, skeleton_name);
    if (!rig) return err(rig.error());

    SetDecoder decoder(*rig, sink);
    KELVOR_TRY(for_each_mpk_animation(*bytes, [&](std::string_view stem, std::span<const uint8_t> data) {
        return decoder.add(stem, data);
    }));
    return decoder.finish();
}

Result<void, AssetError> read_member_set(const AnimationSetAsset& set, const GameAssetMap& assets,
                                         const SetAnimationSink& sink) {
    // For member sets the skeleton name is the set entry's own name, unchanged.
    auto rig = set_skeleton(assets, set.entry.name);
    if (!rig) return err(rig.error());
    SetDecoder decoder(*rig, sink);
    for (const ResourceEntry& member : set.members) {
        // For example, anims/walk_0.nsa is handed to the sink as walk_0, and a member with no
        // usable stem fails the set as invalid data.
        const auto stem = file_stem(member.name);
        if (!stem) return err(AssetError::invalid_data());
        auto bytes = read_resource_entry(member, false);
        if (!bytes) return err(bytes.error());
        KELVOR_TRY(decoder.add(*stem, *bytes));
    }
    return decoder.finish();
}

}  // namespace

Result<void, AssetError> for_each_mpk_animation(
    std::span<const uint8_t> container,
    const std::function<Result<void, AssetError>(std::string_view, std::span<const uint8_t>)>& f) {
    GameBytesReader r(container);
    // The count sits at a fixed layout offset, and count records of 140 bytes follow it. After
    // align(16), the animations' data follows in record order.
    r.seek(animation_set_layout::kAnimationCountAt);
    KELVOR_TRY_ASSIGN(count, r.read<uint32_t>());
    KELVOR_TRY_ASSIGN(records, r.records(count, kRecordSize));
    KELVOR_TRY(r.align(16));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* record = records.data() + i * kRecordSize;
        // The name is the record's first 128 bytes up to the first NUL, or all 128 when there is
        // none.
        const void* nul = std::memchr(record, 0, kNameSize);
        const std::string_view name(reinterpret_cast<const char*>(record),
                                    nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - record)
                                        : static_cast<size_t>(kNameSize));
        // A name that is not valid UTF-8 fails the set with a Utf8 error carrying the raw name
        // bytes.
        if (!kelvor::utf8::is_valid(name)) {
            AssetError error = AssetError::make(AssetError::Kind::Utf8);
            error.bytes.assign(name.begin(), name.end());
            return err(std::move(error));
        }
        const auto stem = file_stem(name);
        if (!stem) return err(AssetError::invalid_data());
        // Bytes 136 to 139 of the record hold the little-endian size of this animation's data,
        // which is taken right after the previous animation's data.
        const uint32_t size = kelvor::load_bytes<uint32_t>(record + 136, kelvor::Endian::Little);
        KELVOR_TRY_ASSIGN(data, r.bytes(size));
        KELVOR_TRY(f(*stem, data));
    }
    return {};
}

std::optional<std::string_view> file_stem(std::string_view path) noexcept {
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

Result<void, AssetError> read_animation_set(const AnimationSetAsset& set, const GameAssetMap& assets,
                                            const SetAnimationSink& sink) {
    // Sets in a .pkr are a single .mpk container; any other set lists its animations as members.
    if (set.entry.in_pkr) return read_mpk_set(set, assets, sink);
    return read_member_set(set, assets, sink);
}

}  // namespace evil_within
