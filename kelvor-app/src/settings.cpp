#include "kelvor/app/settings.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/number_format.hpp"
#include "kelvor/utils/platform.hpp"
#include "kelvor/utils/utf8.hpp"

namespace kelvor {

namespace fs = std::filesystem;
using nlohmann::json;

Settings default_settings() { return Settings{}; }

std::string_view to_text(ModelMaterialProcessing value) noexcept {
    switch (value) {
        case ModelMaterialProcessing::Skip: return "Skip";
        case ModelMaterialProcessing::InModelFolder: return "InModelFolder";
        case ModelMaterialProcessing::InMaterialFolder: return "InMaterialFolder";
    }
    return "InModelFolder";
}

std::string_view to_text(ImageNormalMapProcessing value) noexcept {
    switch (value) {
        case ImageNormalMapProcessing::None: return "None";
        case ImageNormalMapProcessing::OpenGl: return "OpenGl";
        case ImageNormalMapProcessing::DirectX: return "DirectX";
    }
    return "OpenGl";
}

std::string_view to_text(PreviewControls value) noexcept {
    switch (value) {
        case PreviewControls::Maya: return "Maya";
        case PreviewControls::Blender: return "Blender";
    }
    return "Maya";
}

std::vector<uint8_t> flags_to_indices(uint32_t model_settings) {
    // Bit of each model file type, in index order; bit 4 selects nothing.
    static constexpr uint32_t kBits[] = {model_flags::kObj,  model_flags::kSmd,  model_flags::kXnaLara,
                                         model_flags::kXModel, model_flags::kCast, model_flags::kMaya,
                                         model_flags::kFbx};
    std::vector<uint8_t> out;
    for (uint8_t i = 0; i < std::size(kBits); ++i)
        if (model_settings & kBits[i]) out.push_back(i);
    return out;
}

bool load_settings_need_reload(uint32_t old_bits, uint32_t new_bits) noexcept {
    const uint32_t changed = old_bits ^ new_bits;
    const bool old_raw = (old_bits & (load_flags::kRawFiles | load_flags::kAllAsRaw)) != 0;
    const bool new_raw = (new_bits & (load_flags::kRawFiles | load_flags::kAllAsRaw)) != 0;
    return (changed & 0x1F) != 0 || old_raw != new_raw || (changed & load_flags::kAllAsRaw) != 0;
}

void settings_set_last_files(Settings& settings, const std::optional<std::vector<fs::path>>& paths) {
    if (!paths) {
        settings.last_files = std::nullopt;
        return;
    }
    std::vector<std::string> texts;
    texts.reserve(paths->size());
    for (const auto& path : *paths) {
#ifdef _WIN32
        texts.push_back(utf8::make_valid(reinterpret_cast<const char*>(path.u8string().c_str())));
#else
        texts.push_back(utf8::make_valid(path.native()));
#endif
    }
    settings.last_files = std::move(texts);
}

// ---- writing ---------------------------------------------------------------

namespace {

std::string_view to_text(ImageFileType value) noexcept { return image_file_type_name(value); }

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void append_key(std::string& out, std::string_view key) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('"');
    out += key;
    out += "\":";
}

void put_u32(std::string& out, std::string_view key, uint32_t value) {
    append_key(out, key);
    out += std::to_string(value);
}

void put_bool(std::string& out, std::string_view key, bool value) {
    append_key(out, key);
    out += value ? "true" : "false";
}

void put_text(std::string& out, std::string_view key, std::string_view value) {
    append_key(out, key);
    append_json_string(out, value);
}

}  // namespace

std::string serialize_settings(const Settings& s) {
    std::string out = "{";
    put_u32(out, "version", s.version);
    put_u32(out, "load_settings", s.load_settings);
    put_u32(out, "model_settings", s.model_settings);
    put_text(out, "model_material_processing", to_text(s.model_material_processing));
    put_u32(out, "anim_settings", s.anim_settings);
    put_u32(out, "audio_settings", s.audio_settings);
    put_text(out, "image_file_type", to_text(s.image_file_type));
    put_text(out, "image_normal_map_processing", to_text(s.image_normal_map_processing));
    append_key(out, "output_directory");
    if (s.output_directory)
        append_json_string(out, *s.output_directory);
    else
        out += "null";
    put_text(out, "preview_controls", to_text(s.preview_controls));
    put_bool(out, "preview_overlay", s.preview_overlay);
    put_bool(out, "auto_scale", s.auto_scale);
    put_u32(out, "far_clip", s.far_clip);
    put_bool(out, "preview_window", s.preview_window);
    append_key(out, "custom_scale");
    if (s.custom_scale && std::isfinite(*s.custom_scale))
        out += shortest_json(static_cast<double>(*s.custom_scale));
    else
        out += "null";
    append_key(out, "last_files");
    if (s.last_files) {
        out.push_back('[');
        for (size_t i = 0; i < s.last_files->size(); ++i) {
            if (i) out.push_back(',');
            append_json_string(out, (*s.last_files)[i]);
        }
        out.push_back(']');
    } else {
        out += "null";
    }
    put_u32(out, "volume", s.volume);
    put_bool(out, "anim_bake", s.anim_bake);
    out.push_back('}');
    return out;
}

// ---- reading ---------------------------------------------------------------

namespace {

bool read_u32(const json& v, uint32_t& out) {
    if (!v.is_number_unsigned()) return false;
    const auto n = v.get<uint64_t>();
    if (n > 0xFFFFFFFFu) return false;
    out = static_cast<uint32_t>(n);
    return true;
}

bool read_bool(const json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

template <class Enum, size_t N>
bool read_enum(const json& v, Enum& out, const Enum (&values)[N]) {
    if (!v.is_string()) return false;
    const auto& text = v.get_ref<const std::string&>();
    for (Enum e : values) {
        if (to_text(e) == text) {
            out = e;
            return true;
        }
    }
    return false;
}

bool read_optional_text(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out = std::nullopt;
        return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// An integer or a number with a fraction or exponent, stored as the nearest
// float. A value that is no finite float (1e39) is refused: the scale would
// blow every exported model up to infinity.
bool read_scale(const json& v, std::optional<float>& out) {
    if (v.is_null()) {
        out = std::nullopt;
        return true;
    }
    float f;
    if (v.is_number_unsigned())
        f = static_cast<float>(v.get<uint64_t>());
    else if (v.is_number_integer())
        f = static_cast<float>(v.get<int64_t>());
    else if (v.is_number_float())
        f = static_cast<float>(v.get<double>());
    else
        return false;
    if (!std::isfinite(f)) return false;
    out = f;
    return true;
}

bool read_text_list(const json& v, std::optional<std::vector<std::string>>& out) {
    if (v.is_null()) {
        out = std::nullopt;
        return true;
    }
    if (!v.is_array()) return false;
    std::vector<std::string> list;
    list.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) return false;
        list.push_back(item.get<std::string>());
    }
    out = std::move(list);
    return true;
}

// Limits of the settings reader, far above any real settings file: a longer
// text, or one nesting arrays and objects deeper, is unreadable like any
// other bad file (the defaults are used).
constexpr size_t kMaxSettingsFileSize = size_t{1} << 20;
constexpr size_t kMaxSettingsNesting = 64;

// Reads the settings object member by member as the parser meets them, so
// every occurrence of a recognised key is checked (a key that occurs twice
// keeps its last value, but a bad earlier value still fails the parse), and
// values of other keys are skipped without being kept.
class SettingsReader final : public nlohmann::json_sax<json> {
public:
    Settings settings;

    bool all_required_seen() const noexcept { return seen_ == (1u << 15) - 1; }

    bool null() override { return value(json(nullptr)); }
    bool boolean(bool v) override { return value(json(v)); }
    bool number_integer(number_integer_t v) override { return value(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
    bool string(string_t& v) override {
        if (depth_ > 1 && !in_list_) return true;
        return value(json(std::move(v)));
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        // An object is the value of no recognised key.
        if ((depth_ == 1 && recognised(key_)) || in_list_) return false;
        return enter();
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = std::move(k);
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0 || in_list_) return false;
        if (depth_ == 1 && key_ == "last_files") {
            in_list_ = true;
            list_.clear();
        } else if (depth_ == 1 && recognised(key_)) {
            return false;
        }
        return enter();
    }
    bool end_array() override {
        --depth_;
        if (in_list_ && depth_ == 1) {
            in_list_ = false;
            settings.last_files = std::move(list_);
            list_ = {};
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static constexpr std::string_view kRequired[] = {
        "version",          "load_settings",   "model_settings", "model_material_processing",
        "anim_settings",    "audio_settings",  "image_file_type", "image_normal_map_processing",
        "preview_controls", "preview_overlay", "auto_scale",     "far_clip",
        "preview_window",   "volume",          "anim_bake"};

    static bool recognised(std::string_view key) {
        return std::find(std::begin(kRequired), std::end(kRequired), key) != std::end(kRequired) ||
               key == "output_directory" || key == "custom_scale" || key == "last_files";
    }

    // One level deeper (the settings object is the first level); deeper than
    // the limit the file is refused.
    bool enter() noexcept { return ++depth_ <= kMaxSettingsNesting; }

    bool value(const json& v) {
        if (depth_ == 0) return false;  // the text is no object
        if (in_list_) {
            if (!v.is_string()) return false;
            list_.push_back(v.get<std::string>());
            return true;
        }
        if (depth_ > 1) return true;  // inside the value of a skipped key
        return member(v);
    }

    bool member(const json& v) {
        static constexpr ModelMaterialProcessing kMaterial[] = {ModelMaterialProcessing::Skip,
                                                                ModelMaterialProcessing::InModelFolder,
                                                                ModelMaterialProcessing::InMaterialFolder};
        static constexpr ImageFileType kImage[] = {ImageFileType::Dds, ImageFileType::Png, ImageFileType::Tiff,
                                                   ImageFileType::Tga, ImageFileType::Pvr};
        static constexpr ImageNormalMapProcessing kNormal[] = {
            ImageNormalMapProcessing::None, ImageNormalMapProcessing::OpenGl, ImageNormalMapProcessing::DirectX};
        static constexpr PreviewControls kControls[] = {PreviewControls::Maya, PreviewControls::Blender};

        Settings& s = settings;
        const std::string_view key = key_;
        if (key == "output_directory") return read_optional_text(v, s.output_directory);
        if (key == "custom_scale") return read_scale(v, s.custom_scale);
        if (key == "last_files") return read_text_list(v, s.last_files);
        const auto found = std::find(std::begin(kRequired), std::end(kRequired), key);
        if (found == std::end(kRequired)) return true;  // any other key is skipped with its value
        seen_ |= 1u << (found - std::begin(kRequired));
        if (key == "version") return read_u32(v, s.version);
        if (key == "load_settings") return read_u32(v, s.load_settings);
        if (key == "model_settings") return read_u32(v, s.model_settings);
        if (key == "model_material_processing") return read_enum(v, s.model_material_processing, kMaterial);
        if (key == "anim_settings") return read_u32(v, s.anim_settings);
        if (key == "audio_settings") return read_u32(v, s.audio_settings);
        if (key == "image_file_type") return read_enum(v, s.image_file_type, kImage);
        if (key == "image_normal_map_processing") return read_enum(v, s.image_normal_map_processing, kNormal);
        if (key == "preview_controls") return read_enum(v, s.preview_controls, kControls);
        if (key == "preview_overlay") return read_bool(v, s.preview_overlay);
        if (key == "auto_scale") return read_bool(v, s.auto_scale);
        if (key == "far_clip") return read_u32(v, s.far_clip);
        if (key == "preview_window") return read_bool(v, s.preview_window);
        if (key == "volume") return read_u32(v, s.volume);
        return read_bool(v, s.anim_bake);
    }

    size_t depth_ = 0;  // 1 inside the settings object
    std::string key_;   // the member of the settings object being read
    bool in_list_ = false;
    std::vector<std::string> list_;
    uint32_t seen_ = 0;  // one bit per required key met
};

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) {
    if (text.size() > kMaxSettingsFileSize) return std::nullopt;
    if (!utf8::is_valid(text)) return std::nullopt;
    // Only white space may surround the object: the JSON parser steps over a
    // leading byte-order mark, which is none.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    SettingsReader reader;
    // Strict: nothing but white space after the object.
    if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true))
        return std::nullopt;
    if (!reader.all_required_seen()) return std::nullopt;
    return std::move(reader.settings);
}

// ---- paths and files -------------------------------------------------------

const fs::path& settings_dir() {
    static const fs::path dir = [] {
        auto roaming = platform::roaming_app_data_dir();
        auto local = platform::local_app_data_dir();
        if (!roaming || !local) return fs::path("./");
        return *roaming / "Brennic" / "Velmoor" / "config";
    }();
    return dir;
}

const fs::path& default_output_directory() {
    static const fs::path dir = [] {
        auto exe = platform::executable_path();
        if (!exe || !exe->has_parent_path() || exe->parent_path().empty()) return fs::path("./exported_files");
        return exe->parent_path() / "exported_files";
    }();
    return dir;
}

fs::path settings_file_path(const fs::path& folder, std::string_view program_name) {
    fs::path file = folder / fs::u8path(utf8::to_lower(program_name));
    file.replace_extension("dat");
    return file;
}

Settings load_settings_file(std::string_view program_name) {
    return load_settings_file(settings_dir(), program_name);
}

Settings load_settings_file(const fs::path& folder, std::string_view program_name) {
    const fs::path path = settings_file_path(folder, program_name);
    // Only a regular file within the limit is read (a FIFO, a device or a
    // folder has no size here).
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxSettingsFileSize) return default_settings();
    auto text = platform::read_file(path);
    if (!text) return default_settings();
    return parse_settings(*text).value_or(default_settings());
}

bool save_settings_file(std::string_view program_name, const Settings& settings) {
    return save_settings_file(settings_dir(), program_name, settings);
}

namespace {

// Links followed before a chain is taken for a loop (the system's own limit).
constexpr int kMaxLinksFollowed = 40;

// The file a save of `path` replaces: a symbolic link is followed to the file
// it names (which need not exist yet), so that the user's link stays a link
// and the file behind it is updated. None for a chain of links too long.
std::optional<fs::path> file_behind_links(fs::path path) {
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        path = target.is_absolute() ? std::move(target) : path.parent_path() / target;
    }
    return std::nullopt;
}

}  // namespace

bool save_settings_file(const fs::path& folder, std::string_view program_name, const Settings& settings) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::optional<fs::path> target = file_behind_links(settings_file_path(folder, program_name));
    if (!target) return false;
    // An existing file keeps its permission bits. One the user made read-only
    // (no write bit for its owner, which binds root as well) or that this
    // process may not write is left as it is: the rename would replace it
    // even so, as it needs write access to the folder only.
    std::optional<fs::perms> kept;
    const fs::file_status status = fs::status(*target, ec);
    if (!ec && fs::exists(status)) {
        if (!fs::is_regular_file(status)) return false;
        if ((status.permissions() & fs::perms::owner_write) == fs::perms::none || !platform::may_write(*target))
            return false;
        kept = status.permissions() & fs::perms::mask;
    }
    auto writer = BufferedWriter::create(*target);
    if (!writer) return false;
    writer->write(serialize_settings(settings));
    if (kept) {
        fs::permissions(writer->temporary_path(), *kept, fs::perm_options::replace, ec);
        if (ec) return false;
    }
    return writer->sync().ok() && writer->commit().ok();
}

std::optional<std::string> custom_scale_text(const std::optional<float>& scale) {
    if (!scale) return std::nullopt;
    return shortest(*scale);
}

void open_in_shell(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::path resolved = fs::canonical(folder, ec);
    if (ec) resolved.clear();
    platform::shell_open_folder(resolved);
}

}  // namespace kelvor
