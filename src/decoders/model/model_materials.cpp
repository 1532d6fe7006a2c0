/*
 * Turns a model's material names into materials by passing them, the folder and the job context to
 * the parallel image export.
 */
#include "decoders/model/model_materials.hpp"

#include "decoders/material/model_material_export.hpp"

namespace evil_within {

std::vector<kelvor::Material> model_materials(const std::vector<std::string>& names, const GameJobContext& context,
                                              const std::optional<std::filesystem::path>& model_folder) {
    return export_material_images_parallel(names, model_folder, context);
}

}  // namespace evil_within
