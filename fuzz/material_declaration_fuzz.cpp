// One material declaration from outside bytes: texture names never keep a
// quote, a virtual material name never keeps a quote or a backslash, there
// are no more textures than lines, and the rectangle's region key reads back
// to the same numbers.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "decoders/material/material_declaration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace evil_within;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_material_declaration(text);
    if (!parsed) return 0;
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (parsed->textures.size() > lines) std::abort();
    for (const DeclaredTexture& t : parsed->textures)
        if (t.name.find('"') != std::string::npos || t.name.size() > size) std::abort();
    if (parsed->virtual_material && parsed->virtual_material->find_first_of("\"\\") != std::string::npos) std::abort();
    const VirtualMapping& m = parsed->mapping;
    const auto key = parse_region_key(virtual_region_key(m, 7));
    if (!key || key->material_id != 7) std::abort();
    const float in[] = {m.w, m.h, m.x, m.y};
    const float out[] = {key->mapping.w, key->mapping.h, key->mapping.x, key->mapping.y};
    for (int i = 0; i < 4; ++i)
        if (!(std::isnan(in[i]) && std::isnan(out[i])) && in[i] != out[i]) std::abort();
    return 0;
}
