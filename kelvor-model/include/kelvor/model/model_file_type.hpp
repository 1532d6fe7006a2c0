#pragma once
// The model file types and save_model, which writes one model in one of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kelvor/cast/write_error.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

// The values are the indices flags_to_indices gives for the bits of the
// model_settings key (Obj bit 0 ... XModel bit 3, Cast bit 5, Maya bit 6,
// Fbx bit 7).
enum class ModelFileType : uint8_t {
    Obj = 0,      // path.obj and path.mtl
    Smd = 1,      // path.smd
    XnaLara = 2,  // path.mesh.ascii
    XModel = 3,   // path.xmodel_export
    Cast = 4,     // path.cast
    Maya = 5,     // path.ma, and {stem}_BIND.mel beside it when there are bones
    Fbx = 6,      // path.fbx
};

// The type of an index of flags_to_indices; nothing past Fbx.
std::optional<ModelFileType> model_file_type_from_index(uint8_t index) noexcept;

// The extension (without the dot) of the main file a type writes.
std::string_view model_file_type_extension(ModelFileType file_type) noexcept;

// Writes `model` as `file_type` at `path`, whose last extension is replaced by
// the type's. Every file appears complete or not at all.
Result<void, WriteError> save_model(const Model& model, const std::filesystem::path& path, ModelFileType file_type);

}  // namespace kelvor
