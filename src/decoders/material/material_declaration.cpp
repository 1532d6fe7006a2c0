/*
 * Reads a material declaration's text line by line into a MaterialDeclaration. Each line splits at
 * its first white space into a key and a value. Texture keys become texture references tagged with
 * a usage, and the virtual-mapping keys set a flag, a four-number mapping and a virtual material
 * path. The first albedo texture changes how later editormap and transmap keys are classed, so the
 * order of lines matters. Alongside this, it maps virtual layer names and usages to layer slots
 * for two flavours, and it writes and reads back region keys, which join a mapping's four numbers
 * and a material id into one comma-separated string.
 */
#include "decoders/material/material_declaration.hpp"

#include <charconv>
#include <system_error>

#include "kelvor/utils/number_format.hpp"
#include "kelvor/utils/utf8.hpp"

namespace evil_within {

namespace {

using kelvor::err;
using Usage = kelvor::MaterialTextureUsage;

// One row of the key table: a declaration key, compared exactly, and the usage its texture gets.
struct KeyUsage {
    std::string_view key;
    Usage usage;
};

// Searched front to back by texture_key_usage. A key not listed here (other than editormap and
// transmap) is not a texture, so its line falls through to the virtual-mapping checks. Keys that
// map to Unknown still have their texture kept.
constexpr KeyUsage kTextureKeys[] = {
    {"albedomap", Usage::Albedo},          {"diffusemap", Usage::Albedo},
    {"nv_albedomap", Usage::Albedo},       {"sparediffusemap", Usage::Albedo},
    {"decaldiffusemap", Usage::Albedo},    {"specularmap", Usage::Specular},
    {"decalspecularmap", Usage::Specular}, {"bumpmap", Usage::Normal},
    {"normalmap", Usage::Normal},          {"nv_normalmap", Usage::Normal},
    {"sparebumpmap", Usage::Normal},       {"decalbumpmap", Usage::Normal},
    {"powermap", Usage::Roughness},        {"sparepowermap", Usage::Roughness},
    {"decalpowermap", Usage::Roughness},   {"nv_roughnessmap", Usage::Roughness},
    {"powermapfullres", Usage::Roughness}, {"metallicmap", Usage::Metalness},
    {"nv_metallicmap", Usage::Metalness},  {"spare1map", Usage::Unknown},
    {"spare2map", Usage::Unknown},         {"transmap1", Usage::Unknown},
    {"transmap2", Usage::Unknown},         {"transmap3", Usage::Unknown},
    {"texturemap", Usage::Unknown},        {"materialmap", Usage::Unknown},
    {"colormaskmap", Usage::Unknown},      {"sparebumpmap2", Usage::Unknown},
    {"ssssscattermask", Usage::Unknown},   {"sparespecularmap", Usage::Unknown},
    {"sparespecularmap2", Usage::Unknown},
};

// The value with every double quote removed.
std::string without_quotes(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '"') out += c;
    return out;
}

// A whole text read as a number; none when any of it is not part of one. A
// leading '+' is accepted as a sign.
template <class T>
std::optional<T> read_number(std::string_view text) {
    // from_chars accepts only '-', so a single leading '+' is stripped here. A second sign after
    // it, as in "+-1" or "++1", is refused rather than parsed as -1 or left as an error.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-') return {};
    }
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // An out-of-range value such as "1e999" read as a float gives none rather than a saturated
    // value.
    if (ec == std::errc::result_out_of_range) return {};
    // ptr != end refuses trailing text: "1.5x" stops at 'x' and gives none.
    if (ec != std::errc() || ptr != end) return {};
    return value;
}

// Splits a trimmed line into its key and value; none when it has no white space.
std::optional<std::pair<std::string_view, std::string_view>> split_line(std::string_view line) {
    // Walks code points rather than bytes, so a multi-byte character is never split. For example,
    // "diffusemap   a b" gives the key "diffusemap" and the value "a b".
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t start = pos;
        const auto c = kelvor::utf8::decode(line, pos);
        if (!c) return {};  // checked valid before; kept for safety
        if (kelvor::utf8::is_white_space(*c))
            return std::pair{line.substr(0, start), kelvor::utf8::trim(line.substr(pos))};
    }
    // A line with no white space, such as a lone key or an empty line, yields no pair, and the
    // caller skips it.
    return {};
}

// Braces are dropped anywhere in the value, then up to four comma-separated fields are read, and
// an unreadable field counts as 0. For example, "{1,x,3,4}" sets 1, 0, 3, 4, while "{1,2,3}"
// leaves out.mapping as it was. Fields past the fourth are ignored.
void apply_virtual_mapping(std::string_view value, MaterialDeclaration& out) {
    std::string text;
    text.reserve(value.size());
    for (char c : value)
        if (c != '{' && c != '}') text += c;
    std::array<float, 4> parts{};
    size_t count = 0;
    size_t start = 0;
    while (count < 4) {
        const size_t comma = text.find(',', start);
        const std::string_view part =
            kelvor::utf8::trim(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos
                                                                                              : comma - start));
        parts[count++] = read_number<float>(part).value_or(0.0f);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (count < 4) return;
    out.mapping = VirtualMapping{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

// editormap and transmap are checked before the table: they class as Diffuse until an albedo
// texture has been seen, and as Unknown after. Any other key not in the table gives none.
std::optional<Usage> texture_key_usage(std::string_view key, bool albedo_seen) noexcept {
    if (key == "editormap" || key == "transmap") return albedo_seen ? Usage::Unknown : Usage::Diffuse;
    for (const KeyUsage& k : kTextureKeys)
        if (k.key == key) return k.usage;
    return {};
}

kelvor::Result<MaterialDeclaration, AssetError> parse_material_declaration(std::string_view text) {
    MaterialDeclaration out;
    // Set by the first Albedo key and never cleared, so a transmap before it is Diffuse and a
    // transmap after it is Unknown.
    bool albedo_seen = false;
    size_t start = 0;
    // The <= lets a text that ends in '\n', or an empty text, still give one final empty line,
    // which split_line rejects.
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                                        : end - start);
        // Invalid UTF-8 on any line fails the whole parse with invalid_data, even when earlier
        // lines were already read.
        if (!kelvor::utf8::is_valid(raw)) return err(AssetError(IoError::invalid_data()));
        if (auto parts = split_line(kelvor::utf8::trim(raw))) {
            const auto [key, value] = *parts;
            if (auto usage = texture_key_usage(key, albedo_seen)) {
                if (*usage == Usage::Albedo) albedo_seen = true;
                // Duplicate keys are kept: each texture line appends one entry, in text order.
                out.textures.push_back({without_quotes(value), *usage});
            } else if (key == "usevirtualmapping") {
                // A value that is not wholly a number leaves the flag unchanged; 1 or more sets it
                // true, and anything below 1 sets it false.
                if (auto number = read_number<double>(value)) out.use_virtual_mapping = *number >= 1.0;
            } else if (key == "virtualmapping") {
                apply_virtual_mapping(value, out);
            } else if (key == "virtualmaterial") {
                // The value is trimmed before its quotes are removed, so white space inside the
                // quotes stays in the name.
                std::string name = without_quotes(kelvor::utf8::trim(value));
                for (char& c : name)
                    if (c == '\\') c = '/';
                out.virtual_material = std::move(name);
            }
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// --- Virtual layers ---------------------------------------------------------------

const std::array<VirtualLayer, 4>& virtual_layers(bool ptr_flavour) noexcept {
    // Both flavours put colour in slot 0 and normal in slot 1. After that, ptr has roughness at 2
    // and metalness at 3, while the other flavour has specular at 2 and roughness at 3.
    static constexpr std::array<VirtualLayer, 4> kPtr{{{"_vmtr_c", Usage::Albedo, 0},
                                                        {"_vmtr_n", Usage::Normal, 1},
                                                        {"_vmtr_r", Usage::Roughness, 2},
                                                        {"_vmtr_m", Usage::Metalness, 3}}};
    static constexpr std::array<VirtualLayer, 4> kTango{{{"_vmtr_c", Usage::Albedo, 0},
                                                          {"_vmtr_n", Usage::Normal, 1},
                                                          {"_vmtr_s", Usage::Specular, 2},
                                                          {"_vmtr_r", Usage::Roughness, 3}}};
    return ptr_flavour ? kPtr : kTango;
}

bool is_virtual_layer_name(std::string_view name) noexcept { return name.find("_vmtr_") != std::string_view::npos; }

// Only the last two characters decide, so any name ending in "_n" gives Normal. Names shorter than
// two characters give Unknown.
Usage virtual_layer_usage(std::string_view name) noexcept {
    if (name.size() < 2) return Usage::Unknown;
    const std::string_view tail = name.substr(name.size() - 2);
    if (tail == "_c") return Usage::Albedo;
    if (tail == "_n") return Usage::Normal;
    if (tail == "_r") return Usage::Roughness;
    if (tail == "_s") return Usage::Specular;
    if (tail == "_m") return Usage::Metalness;
    return Usage::Unknown;
}

// Agrees with virtual_layers for albedo, normal, specular and roughness. Every other usage,
// metalness included, goes to slot 3, which in the non-ptr flavour holds roughness.
size_t virtual_layer_for_usage(Usage usage, bool ptr_flavour) noexcept {
    switch (usage) {
        case Usage::Albedo: return 0;
        case Usage::Normal: return 1;
        case Usage::Specular: return ptr_flavour ? 3 : 2;
        case Usage::Roughness: return ptr_flavour ? 2 : 3;
        default: return 3;
    }
}

// Writes w, h, x and y in that order, each followed by a comma, then the id in decimal, giving
// five comma-separated fields for parse_region_key.
std::string virtual_region_key(const VirtualMapping& m, uint64_t material_id) {
    std::string key;
    for (float v : {m.w, m.h, m.x, m.y}) {
        kelvor::append_shortest(key, v);
        key += ',';
    }
    // 24 bytes hold the 20 digits of the largest uint64_t, so to_chars has room and its error code
    // is ignored.
    char digits[24];
    const auto [ptr, ec] = std::to_chars(digits, digits + sizeof digits, material_id);
    (void)ec;
    key.append(digits, ptr);
    return key;
}

// Fewer than five fields give none. The first four fields must each read wholly as a float and the
// fifth as an unsigned 64-bit id, so a sign-only or empty field fails.
std::optional<RegionKey> parse_region_key(std::string_view key) {
    std::array<std::string_view, 5> parts;
    size_t start = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t comma = key.find(',', start);
        if (comma == std::string_view::npos) {
            if (i != parts.size() - 1) return {};
            parts[i] = key.substr(start);
        } else {
            parts[i] = key.substr(start, comma - start);
            start = comma + 1;
        }
    }
    std::array<float, 4> numbers{};
    for (size_t i = 0; i < 4; ++i) {
        auto n = read_number<float>(parts[i]);
        if (!n) return {};
        numbers[i] = *n;
    }
    auto id = read_number<uint64_t>(parts[4]);
    if (!id) return {};
    return RegionKey{{numbers[0], numbers[1], numbers[2], numbers[3]}, *id};
}

// Takes the text after the last '/' or '\\', then cuts at its last dot. For example,
// "a\\b/c.d.tga" gives "c.d", and ".tga" stays whole because its only dot is first.
std::string_view resource_file_stem(std::string_view name) noexcept {
    const size_t slash = name.find_last_of("/\\");
    std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // "." and ".." name no file, so they give an empty stem.
    if (file == "." || file == "..") return {};
    const size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return file;
    return file.substr(0, dot);
}

}  // namespace evil_within
