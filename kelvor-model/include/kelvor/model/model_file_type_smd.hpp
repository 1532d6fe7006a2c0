#pragma once
// Writes a model as Valve SMD (path.smd).

#include <filesystem>

#include "kelvor/cast/write_error.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

// The extension of `path` is replaced by the format's; every file is written
// under a temporary name and renamed when complete.
Result<void, WriteError> write_smd_model(const std::filesystem::path& path, const Model& model);

}  // namespace kelvor
