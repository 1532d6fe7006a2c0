#pragma once
// Writes an animation as a cast file: meta, then anim with one curv node per
// channel (three for translation and scale), the notification tracks, and the
// curve mode overrides.

#include <filesystem>
#include <string_view>
#include <vector>

#include "kelvor/animation/animation.hpp"
#include "kelvor/cast/write_error.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

// Writes `animation` to `name` under `folder` with the extension replaced by
// "cast". The name is joined with safe_join, so it stays inside the folder;
// folders it names are created.
Result<void, WriteError> write_cast_animation(const Animation& animation, const std::filesystem::path& folder,
                                              std::string_view name);

// The bytes the cast writer holds for one curve of `kind` named with
// `name_bytes` bytes while it writes an animation: its nodes (three for
// translation and scale), their properties and names. Keys are streamed from
// the curve and take nothing here.
uint64_t cast_curve_held_bytes(CurveKind kind, uint64_t name_bytes) noexcept;

// Writes the animation once per format; after a failure the remaining
// formats are skipped and the first failure is the result.
Result<void, WriteError> write_animation_file_types(const Animation& animation, const std::filesystem::path& folder,
                                                    std::string_view name,
                                                    const std::vector<AnimationFileType>& types);

}  // namespace kelvor
