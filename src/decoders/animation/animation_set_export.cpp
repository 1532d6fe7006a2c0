/*
 * Exports every animation of a set to its own file. export_animation_set creates the set's folder
 * first. It then picks the container by the entry's in_pkr flag. .mpk sets are walked record by
 * record, with the skeleton named from the middle of the entry's name. Member sets read each
 * member entry, with the network's own name as the skeleton. Both paths feed one SetWriter, which
 * decodes each animation against the rig with a single reused MorphemeDecoder, gives it a unique
 * file name and writes it through export_animation. finish then turns a set whose every decode
 * failed into its first decoding error.
 */
#include "decoders/animation/animation_set_export.hpp"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <system_error>

#include "catalogue/resource_file.hpp"
#include "decoders/animation/bounded_reader.hpp"
#include "decoders/animation/morpheme.hpp"
#include "decoders/animation/skeleton_rig.hpp"
#include "kelvor/animation/animation_file_type_cast.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "kelvor/utils/utf8.hpp"
#include "vtex/vmtr_cache.hpp"

namespace evil_within {

using kelvor::err;
using kelvor::Result;

namespace {

namespace fs = std::filesystem;

// The record size and the name field of a .mpk animation record.
constexpr uint64_t kRecordSize = 140;
constexpr uint64_t kNameSize = 128;

// Decodes and writes the animations of one set. Decoding failures skip the
// animation; the first is kept, so a set whose every animation fails reports
// it rather than success.
class SetWriter {
public:
    // Holds references to the context, entry and rig, so all three must outlive the writer.
    SetWriter(const GameJobContext& context, const ResourceEntry& entry, fs::path folder, const SkeletonRig& rig)
        : context_(context), entry_(entry), folder_(std::move(folder)), rig_(rig) {}

    // Every call counts as a member, even when decoding fails. A decoding failure returns success
    // so the walk goes on, while a write failure returns an error that ends the set.
    Result<void, AssetError> add(std::string_view name, std::span<const uint8_t> bytes) {
        ++members_;
        auto animation = decoder_.decode(bytes, rig_.skeleton.bones, rig_.channels);
        if (!animation) {
            if (!first_failure_) first_failure_ = animation.error();
            return {};
        }
        ++decoded_;
        ExportOptions options;
        options.folder = folder_;
        options.file_name = unique_file_name(name);
        // Used only when the settings ask for automatic scaling without a custom scale.
        options.default_scale = 2.0f;
        // export_animation scales the keys in place and leaves the animation's memory usable,
        // which is why it can be recycled on the next line.
        auto written = export_animation(context_.settings, entry_.name, std::move(*animation), std::move(options));
        // The next member decodes into this one's memory.
        decoder_.recycle(std::move(*animation));
        // The animation is recycled before this check, so its memory is returned even when writing
        // failed.
        if (!written) return err(export_failed(written.error()));
        return {};
    }

    Result<void, AssetError> finish() const {
        // With three members that all fail, the first failure is returned. With no members, or
        // with at least one decoded, the result is success even if others failed.
        if (members_ > 0 && decoded_ == 0 && first_failure_) return err(*first_failure_);
        return {};
    }

private:
    // Names that the file system would take for one file get "_2", "_3", ...
    // (compared after sanitising, ignoring case, as Windows folders do).
    std::string unique_file_name(std::string_view name) {
        const std::string base = kelvor::sanitize_file_name(name);
        std::string candidate = base;
        // Trace: "Walk" is taken, then "walk" lowers to a name already in the set and becomes
        // "walk_2". A later animation actually named "walk_2" then becomes "walk_2_2".
        for (unsigned n = 2; !used_.insert(kelvor::utf8::to_lower(candidate)).second; ++n)
            candidate = base + "_" + std::to_string(n);
        return candidate;
    }

    const GameJobContext& context_;
    const ResourceEntry& entry_;
    fs::path folder_;
    const SkeletonRig& rig_;
    MorphemeDecoder decoder_;
    // Lower-cased sanitised names already given in this set; each writer starts empty.
    std::set<std::string> used_;
    size_t members_ = 0;
    size_t decoded_ = 0;
    std::optional<AssetError> first_failure_;
};

// The set's skeleton: a Skeleton asset of the given name in the asset map.
Result<SkeletonRig, AssetError> set_skeleton(const GameJobContext& context, std::string_view skeleton_name) {
    const auto& map = context.asset_map();
    const auto it = map.find(hash_text(skeleton_name));
    // Found by the hash of the name; a missing entry or one of another kind counts as InvalidData,
    // not a missing file.
    if (it == map.end() || it->second.kind() != AssetKind::Skeleton) return err(AssetError::invalid_data());
    return read_skeleton(it->second.entry());
}

Result<void, AssetError> export_mpk_set(const AnimationSetAsset& set, const GameJobContext& context,
                                        const fs::path& folder) {
    auto bytes = read_resource_entry(set.entry, false);
    if (!bytes) return err(bytes.error());
    const std::string_view name = set.entry.name;
    constexpr std::string_view kPrefix = "generated/", kSuffix = ".mpk";
    // The size test keeps the substr length below from underflowing. For example,
    // "generated/hero.mpk" gives the skeleton "hero.bmn".
    if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return err(AssetError::invalid_data());
    std::string skeleton_name(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    skeleton_name += ".bmn";
    auto rig = set_skeleton(context, skeleton_name);
    if (!rig) return err(rig.error());

    SetWriter writer(context, set.entry, folder, *rig);
    // An error from the walk (a malformed container) or from add (a write failure) returns before
    // finish; files already written stay on disk.
    KELVOR_TRY(for_each_mpk_animation(*bytes, [&](std::string_view stem, std::span<const uint8_t> data) {
        return writer.add(stem, data);
    }));
    return writer.finish();
}

Result<void, AssetError> export_member_set(const AnimationSetAsset& set, const GameJobContext& context,
                                           const fs::path& folder) {
    // A member set's skeleton is looked up under the network entry's own name.
    auto rig = set_skeleton(context, set.entry.name);
    if (!rig) return err(rig.error());
    SetWriter writer(context, set.entry, folder, *rig);
    for (const ResourceEntry& member : set.members) {
        // A member name with no stem fails the whole set before that member's bytes are read.
        const auto stem = file_stem(member.name);
        if (!stem) return err(AssetError::invalid_data());
        auto bytes = read_resource_entry(member, false);
        if (!bytes) return err(bytes.error());
        KELVOR_TRY(writer.add(*stem, *bytes));
    }
    return writer.finish();
}

}  // namespace

Result<void, AssetError> for_each_mpk_animation(
    std::span<const uint8_t> container,
    const std::function<Result<void, AssetError>(std::string_view, std::span<const uint8_t>)>& f) {
    BoundedReader r(container);
    // Bytes 0 to 3 are not read; the count follows at byte 4.
    r.seek(4);
    EW_READ(count, r.read<uint32_t>());
    EW_READ(records, r.records(count, kRecordSize));
    // Alignment is counted from the container's first byte. For example, one record ends at 148,
    // so the data starts at 160; two records end at 288, which is already aligned.
    KELVOR_TRY(r.align(16));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* record = records.data() + i * kRecordSize;
        // The NUL is sought only within the name field; with no NUL, all 128 bytes are the name.
        const void* nul = std::memchr(record, 0, kNameSize);
        const std::string_view name(reinterpret_cast<const char*>(record),
                                    nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - record)
                                        : static_cast<size_t>(kNameSize));
        if (!kelvor::utf8::is_valid(name)) {
            AssetError error = AssetError::make(AssetError::Kind::Utf8);
            // The error carries the raw name bytes for reporting.
            error.bytes.assign(name.begin(), name.end());
            return err(std::move(error));
        }
        const auto stem = file_stem(name);
        if (!stem) return err(AssetError::invalid_data());
        // Sizes are consumed in record order from one running position. A size past the remaining
        // bytes fails with Io, and a zero size yields an empty span.
        const uint32_t size = kelvor::ByteCursor::load<uint32_t>(record + 136, kelvor::Endian::Little);
        EW_READ(data, r.bytes(size));
        KELVOR_TRY(f(*stem, data));
    }
    return {};
}

std::optional<std::string_view> file_stem(std::string_view path) noexcept {
    // For example, "a/b\walk.left.anim" gives "walk.left", ".hidden" stays ".hidden", and "dir/"
    // has no stem.
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

FolderResult animation_export_folder(const kelvor::Settings& settings, std::string_view set_name) {
    const fs::path folder = kelvor::safe_join(output_folder(settings) / "animations", animation_set_display_name(set_name));
    KELVOR_TRY(create_export_folder(folder));
    return folder;
}

ExportResult export_animation(const kelvor::Settings& settings, std::string_view set_name, kelvor::Animation&& animation,
                              ExportOptions options) {
    const ExportName display = split_export_name(animation_set_display_name(set_name));
    // A name that sanitising empties is an error rather than a hidden file.
    const std::string file_name = options.file_name ? kelvor::sanitize_file_name(*options.file_name) : display.file;
    if (file_name.empty()) return err(ExportFailure::no_file_name());
    const fs::path folder =
        options.folder.empty() ? output_folder(settings) / "animations" / display.folder : std::move(options.folder);
    KELVOR_TRY(create_export_folder(folder));

    // Only translation keys are scaled; rotation keys are left as they are.
    if (const auto scale = model_export_scale(settings, options.default_scale)) {
        for (kelvor::Curve& curve : animation.curves) {
            if (curve.data.kind != kelvor::CurveKind::Translation) continue;
            for (auto& key : curve.data.vector_keys) {
                key.value.x *= *scale;
                key.value.y *= *scale;
                key.value.z *= *scale;
            }
        }
    }

    // One format exists (cast), so its job runs here; the extension goes after
    // the whole name.
    for (kelvor::AnimationFileType type : kelvor::animation_file_types(settings.anim_settings)) {
        const std::string name = file_name + "." + std::string(kelvor::animation_file_extension(type));
        auto written = kelvor::write_animation_file_types(animation, folder, name, {type});
        // The first format that fails ends the export; files of formats written before it remain.
        if (!written) return err(ExportFailure::animation_write(written.error()));
    }
    return {};
}

Result<void, AssetError> export_animation_set(const AnimationSetAsset& set, const GameJobContext& context) {
    // The folder is created before any decoding, so a set that then fails or is empty still leaves
    // it.
    auto folder = animation_export_folder(context.settings, set.entry.name);
    if (!folder) return err(export_failed(folder.error()));
    // in_pkr selects the .mpk container; otherwise the set's members are the animations.
    if (set.entry.in_pkr) return export_mpk_set(set, context, *folder);
    return export_member_set(set, context, *folder);
}

Result<void, AssetError> export_animation_set_kind(const AnimationSetAsset& asset, const GameJobContext& context) {
    return export_animation_set(asset, context);
}

}  // namespace evil_within
