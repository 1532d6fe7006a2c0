#pragma once
// Export of animation sets: every animation of a morpheme network written as
// its own animation file, named after the animation, into one folder per set
// (animations/<display name of the set> under the output folder).

#include <string_view>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "export/export_routines.hpp"
#include "kelvor/animation/animation.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/utils/result.hpp"
#include "store/game_store.hpp"

namespace evil_within {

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

// Exports every animation of a set (read_animation_set) into the set's
// folder, made first. Two animations whose file names would be one file
// (also ignoring case) get "_2", "_3", ... Runs in the asset's export job,
// which holds the asset map's read lock.
kelvor::Result<void, AssetError> export_animation_set(const AnimationSetAsset& set, const GameJobContext& context);

// The export of listed Animation Set assets (the dispatch's entry point).
kelvor::Result<void, AssetError> export_animation_set_kind(const AnimationSetAsset& asset, const GameJobContext& context);

}  // namespace evil_within
