#pragma once
// The result of a preview request, shown by the preview pane.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvor/app/message.hpp"
#include "kelvor/audio/audio.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/texture/image.hpp"

namespace kelvor {

struct PreviewAsset {
    // A placeholder, an unsupported asset, or a kind without a preview.
    struct Unsupported {};
    // Reading or decoding failed; the pane shows its own failure text.
    struct Error {};
    struct RawFile {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    struct Image {
        std::string name;
        kelvor::Image image;
    };
    struct Model {
        std::string name;
        kelvor::Model model;
        // One entry per material of the model (none where no texture could be
        // loaded); empty when the model has more than 50 materials.
        std::vector<std::optional<kelvor::Image>> images;
    };
    struct Material {
        std::string name;
        std::vector<std::pair<MaterialTextureUsage, kelvor::Image>> images;
    };
    struct Sound {
        std::string name;
        kelvor::Audio audio;
    };

    using Value = std::variant<Unsupported, Error, RawFile, Image, Model, Material, Sound>;
    Value value;

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&value); }

    // The name of the variants that carry one; empty for the others.
    std::string_view name() const noexcept;
    void set_name(std::string name);
};

// Sends Message::PreviewLoaded with the asset and the request's generation.
void send_message(const MessageSender& sender, PreviewAsset asset, uint64_t generation);

// The preview's name: the last component of a display name read as a path
// with "/" and "\" as separators (a trailing separator ignored); empty when
// that component is no plain name (nothing, or "..").
std::string preview_name(std::string_view display_name);

// Textures are loaded for a model preview only up to this many materials.
inline constexpr size_t kMaxPreviewMaterials = 50;

// The texture images of a model preview: `load` (which loads them in
// parallel, one optional image per entry) when there are at most 50 entries,
// else nothing is loaded and the list is empty.
template <class Textures, class Load>
std::vector<std::optional<kelvor::Image>> model_preview_images(const Textures& textures, Load&& load) {
    if (textures.size() > kMaxPreviewMaterials) return {};
    return std::forward<Load>(load)(textures);
}

}  // namespace kelvor
