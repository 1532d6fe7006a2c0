#pragma once
// The control scheme of the preview viewport (the setting preview_controls),
// shared by the settings record and the viewport's event handling.

#include <cstdint>

namespace kelvor {

enum class PreviewControls : uint8_t { Maya = 0, Blender = 1 };

}  // namespace kelvor
