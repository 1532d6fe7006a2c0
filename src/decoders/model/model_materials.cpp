#include "decoders/model/model_materials.hpp"

namespace evil_within {

// Until material declarations are decoded, every material is a bare one with
// the name the model gives it (room for the textures a decoded one holds).
std::vector<kelvor::Material> model_materials(const std::vector<std::string>& names, const GameJobContext& context,
                                              const std::optional<std::filesystem::path>& model_folder) {
    (void)context;
    (void)model_folder;
    std::vector<kelvor::Material> materials;
    materials.reserve(names.size());
    for (const std::string& name : names) {
        kelvor::Material material;
        material.name = name;
        material.textures.reserve(16);
        materials.push_back(std::move(material));
    }
    return materials;
}

}  // namespace evil_within
