#pragma once
// Export of animation sets: every animation of a morpheme network written as
// its own animation file, named after the animation, into one folder per set
// (animations/<display name of the set> under the output folder).
//
// Two containers hold a set's animations: the little-endian .mpk entry
// (records of 140 bytes, then the morpheme data back to back from the next
// 16-byte boundary) and, in big-endian games, the member entries the loader
// grouped under the network. The set's skeleton is the Skeleton asset
// <middle of the name>.bmn (.mpk sets) or the network itself (member sets).

#include <filesystem>
#include <functional>
#include <span>
#include <optional>
#include <string_view>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "export/export_routines.hpp"
#include "kelvor/animation/animation.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// The file stem of a path whose parts are separated by '/' or '\': its last
// part without the last extension (a leading dot starts no extension); none
// when the last part is empty, "." or "..".
std::optional<std::string_view> file_stem(std::string_view path) noexcept;

// Walks a .mpk container: the count at byte 4, 140-byte records from byte 8
// (a name of up to 128 bytes ended by NUL, the data size at 136), the data
// back to back from the next 16-byte boundary. Calls f(file stem of the
// record's name, its data) for each record in order; an error of f ends the
// walk. Errors: a name that is not UTF-8 (Utf8) or has no file stem
// (InvalidData); records or data beyond the container (Io).
kelvor::Result<void, AssetError> for_each_mpk_animation(
    std::span<const uint8_t> container,
    const std::function<kelvor::Result<void, AssetError>(std::string_view, std::span<const uint8_t>)>& f);

// animations/<display name of the set, made safe> under the output folder,
// created with its parents.
FolderResult animation_export_folder(const kelvor::Settings& settings, std::string_view set_name);

// Writes one animation in every animation format `anim_settings` enables,
// with its translation keys scaled in place as the settings say
// (custom_scale, else options.default_scale, when auto_scale is on); the
// caller may reuse the animation's memory afterwards. The file is
// options.folder/<file name>.<extension>: the extension is added after the
// whole name, so "turn.left" and "turn.right" stay two files. An empty
// options.folder means animations/<folder part of the display name>; no
// file name means the display name's last part. No format enabled: success
// without a file.
ExportResult export_animation(const kelvor::Settings& settings, std::string_view set_name, kelvor::Animation&& animation,
                              ExportOptions options);

// Exports every animation of a set. An animation that fails to decode is
// skipped; a set that has animations of which none decodes fails with the
// first decoding error (an empty set succeeds). Two animations whose file
// names would be one file (also ignoring case) get "_2", "_3", ... Runs in the
// asset's export job, which holds the asset map's read lock.
kelvor::Result<void, AssetError> export_animation_set(const AnimationSetAsset& set, const GameJobContext& context);

// The export of listed Animation Set assets (the dispatch's entry point).
kelvor::Result<void, AssetError> export_animation_set_kind(const AnimationSetAsset& asset, const GameJobContext& context);

}  // namespace evil_within
