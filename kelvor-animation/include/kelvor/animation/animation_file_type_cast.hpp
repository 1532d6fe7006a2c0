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

// Writes the animation once per format; after a failure the remaining
// formats are skipped and the first failure is the result.
Result<void, WriteError> write_animation_file_types(const Animation& animation, const std::filesystem::path& folder,
                                                    std::string_view name,
                                                    const std::vector<AnimationFileType>& types);

}  // namespace kelvor
