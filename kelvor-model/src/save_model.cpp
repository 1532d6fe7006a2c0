/*
 * Maps a stored index to a ModelFileType, gives each type its file extension, and routes
 * save_model to the writer of the chosen format. save_model first rejects paths that name no file,
 * then leaves extension handling to each writer.
 */
#include "kelvor/model/model_file_type.hpp"

#include <system_error>

#include "kelvor/model/model_file_type_cast.hpp"
#include "kelvor/model/model_file_type_fbx.hpp"
#include "kelvor/model/model_file_type_maya.hpp"
#include "kelvor/model/model_file_type_obj.hpp"
#include "kelvor/model/model_file_type_smd.hpp"
#include "kelvor/model/model_file_type_xmodel.hpp"
#include "kelvor/model/model_file_type_xnalara.hpp"

namespace kelvor {

std::optional<ModelFileType> model_file_type_from_index(uint8_t index) noexcept {
    // Any index up to the value of Fbx is cast as is; every larger index gives nullopt.
    if (index > static_cast<uint8_t>(ModelFileType::Fbx)) return std::nullopt;
    return static_cast<ModelFileType>(index);
}

std::string_view model_file_type_extension(ModelFileType file_type) noexcept {
    switch (file_type) {
        case ModelFileType::Obj: return "obj";
        case ModelFileType::Smd: return "smd";
        case ModelFileType::XnaLara: return "mesh.ascii";
        case ModelFileType::XModel: return "xmodel_export";
        case ModelFileType::Cast: return "cast";
        case ModelFileType::Maya: return "ma";
        case ModelFileType::Fbx: return "fbx";
    }
    // Reached only for a value outside the named enumerators.
    return "";
}

Result<void, WriteError> save_model(const Model& model, const std::filesystem::path& path, ModelFileType file_type) {
    // Every writer replaces the extension of a file name; a path that names a
    // folder would otherwise become a hidden ".cast" or ".fbx" inside it.
    const std::filesystem::path name = path.filename();
    // Example: "out/" has an empty file name and ".." names a folder, so both fail with
    // invalid_argument before any writer runs.
    if (name.empty() || name == "." || name == "..")
        return err(WriteError::from_io(std::make_error_code(std::errc::invalid_argument)));
    switch (file_type) {
        case ModelFileType::Obj: return write_obj_model(path, model);
        case ModelFileType::Smd: return write_smd_model(path, model);
        case ModelFileType::XnaLara: return write_xnalara_model(path, model);
        case ModelFileType::XModel: return write_xmodel_model(path, model);
        case ModelFileType::Maya: return write_maya_model(path, model);
        case ModelFileType::Cast: return write_cast_model(path, model);
        // This is the only writer here that takes the model before the path.
        case ModelFileType::Fbx: return write_fbx_model(model, path);
    }
    // A type whose writer is not built in writes nothing.
    return err(WriteError::from_io(std::make_error_code(std::errc::function_not_supported)));
}

}  // namespace kelvor
