#pragma once
// Animation sets: the animations of a morpheme network, decoded one at a
// time against the set's skeleton rig.
//
// Two containers hold a set's animations: the little-endian .mpk entry
// (records of 140 bytes, then the morpheme data back to back from the next
// 16-byte boundary) and, in big-endian games, the member entries the loader
// grouped under the network. The set's skeleton is the Skeleton asset
// <middle of the name>.bmn (.mpk sets) or the network itself (member sets).

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/animation/animation.hpp"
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

// What receives the decoded animations of a set: the animation's name (its
// file stem) and the animation, which the sink may change; its memory is
// reused for the next animation once the sink returns. Its error ends the set.
using SetAnimationSink = std::function<kelvor::Result<void, AssetError>(std::string_view, kelvor::Animation&)>;

// Decodes the animations of a set in order and hands each to `sink`. The
// skeleton is looked up in the asset map (read through the lock the calling
// job holds) and decoded first; a set whose name or skeleton does not fit is
// InvalidData. An animation that fails to decode is skipped; a set that has
// animations of which none decodes fails with the first decoding error (an
// empty set succeeds).
kelvor::Result<void, AssetError> read_animation_set(const AnimationSetAsset& set, const GameAssetMap& assets,
                                                    const SetAnimationSink& sink);

}  // namespace evil_within
