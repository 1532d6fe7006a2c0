/*
 * Builds the settings screen and converts between its widgets and a Settings value. Free functions
 * map each SettingsControl to its place in Settings: flag bits reached through a member pointer,
 * plain booleans, enums picked by option text, and slider numbers. They both read a control's
 * ticked, enabled or text state and return an edited copy. The SettingsPage widget never edits its
 * stored settings_ itself: each control publishes a message that carries an edited copy, and only
 * sync() copies new settings in and rewrites every widget. sync() raises syncing_ and blocks
 * signals while it writes, so the change handlers publish nothing during it.
 */
#include "kelvor/app/views/settings_page.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QApplication>
#include <QToolTip>
#include <QVBoxLayout>
#include <QEvent>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "kelvor/app/views/palette.hpp"

namespace kelvor::views {

namespace {

using C = SettingsControl;

// Names a flag word of Settings through a member pointer, plus the mask inside it, so one table
// serves both reading and writing of every flag control.
struct Bit {
    uint32_t Settings::*field;
    uint32_t bit;
};

// Gives the flag location for controls stored as bits, and nullopt for the rest (scale, preview,
// pick lists, sliders), which each caller handles in its own switch.
std::optional<Bit> bit_of(C c) {
    switch (c) {
        case C::LoadModels: return Bit{&Settings::load_settings, load_flags::kModels};
        case C::LoadAnimations: return Bit{&Settings::load_settings, load_flags::kAnimations};
        case C::LoadImages: return Bit{&Settings::load_settings, load_flags::kImages};
        case C::LoadMaterials: return Bit{&Settings::load_settings, load_flags::kMaterials};
        case C::LoadSounds: return Bit{&Settings::load_settings, load_flags::kSounds};
        case C::LoadRawFiles: return Bit{&Settings::load_settings, load_flags::kRawFiles};
        case C::TreatAllAsRaw: return Bit{&Settings::load_settings, load_flags::kAllAsRaw};
        case C::ModelCast: return Bit{&Settings::model_settings, model_flags::kCast};
        case C::ModelObj: return Bit{&Settings::model_settings, model_flags::kObj};
        case C::ModelSmd: return Bit{&Settings::model_settings, model_flags::kSmd};
        case C::ModelXnaLara: return Bit{&Settings::model_settings, model_flags::kXnaLara};
        case C::ModelXModel: return Bit{&Settings::model_settings, model_flags::kXModel};
        case C::ModelMaya: return Bit{&Settings::model_settings, model_flags::kMaya};
        case C::ModelFbx: return Bit{&Settings::model_settings, model_flags::kFbx};
        case C::AnimCast: return Bit{&Settings::anim_settings, kAnimCast};
        case C::AudioWav: return Bit{&Settings::audio_settings, kAudioWav};
        case C::AudioFlac: return Bit{&Settings::audio_settings, kAudioFlac};
        default: return std::nullopt;
    }
}

// The treat-all-as-raw flag overrides the load boxes, both in what they show and whether they can
// be used.
bool all_raw(const Settings& s) { return (s.load_settings & load_flags::kAllAsRaw) != 0; }

// The six boxes that all-raw greys out; TreatAllAsRaw itself is not one of them, so it stays
// usable to turn the mode off.
bool is_load_box(C c) {
    return c == C::LoadModels || c == C::LoadAnimations || c == C::LoadImages || c == C::LoadMaterials ||
           c == C::LoadSounds || c == C::LoadRawFiles;
}

// Passes the length explicitly, so a string_view that is not null-terminated converts correctly.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString colour_css(const Rgba& c) { return QStringLiteral("color: %1;").arg(palette::css(c)); }

// A pick list with its handle, an arrow in the accent colour: lighter while
// hovered, darker while open.
class PickList final : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // Lets the combo box paint itself, then draws a 10 by 6 pixel triangle centred 16 pixels from
    // the right edge; for a height of 30 the top edge sits at y 12.5 and the tip at 18.5.
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // The popup view being visible is what counts as open; a null view counts as closed.
        const bool open = view() && view()->isVisible();
        const Rgba colour = open ? palette::accent_pressed : underMouse() ? palette::accent_hover : palette::accent;
        const QPointF c(width() - 16.0, height() / 2.0);
        QPolygonF arrow;
        arrow << QPointF(c.x() - 5, c.y() - 2.5) << QPointF(c.x() + 5, c.y() - 2.5) << QPointF(c.x(), c.y() + 3.5);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::qcolor(colour));
        p.drawPolygon(arrow);
    }
};

}  // namespace

// Raw Files shows ticked when either its own bit or all-raw is set; it is tested before the
// all-raw rule on the next line, which would otherwise untick it. The other load boxes show
// unticked under all-raw, while their stored bits are kept.
bool control_ticked(const Settings& s, C c) {
    if (c == C::LoadRawFiles) return (s.load_settings & (load_flags::kRawFiles | load_flags::kAllAsRaw)) != 0;
    if (is_load_box(c) && all_raw(s)) return false;
    if (auto bit = bit_of(c)) return (s.*(bit->field) & bit->bit) != 0;
    switch (c) {
        case C::AutoScale: return s.auto_scale;
        case C::CustomScale: return s.custom_scale.has_value();
        case C::SeparateWindow: return s.preview_window;
        case C::ControlsOverlay: return s.preview_overlay;
        default: return false;
    }
}

// Load boxes are disabled under all-raw. The custom scale box can only be used while automatic
// scaling is on.
bool control_enabled(const Settings& s, C c) {
    if (is_load_box(c)) return !all_raw(s);
    if (c == C::CustomScale) return s.auto_scale;
    return true;
}

// Returns an edited copy and never alters s. A flag control sets or clears only its own mask:
// field 0b0110 with bit 0b0010 unticked becomes 0b0100. Ticking custom scale starts it at 1.0, and
// unticking it drops the value.
Settings settings_with(const Settings& s, C c, bool ticked) {
    Settings out = s;
    if (auto bit = bit_of(c)) {
        uint32_t& field = out.*(bit->field);
        field = ticked ? (field | bit->bit) : (field & ~bit->bit);
        return out;
    }
    switch (c) {
        case C::AutoScale: out.auto_scale = ticked; break;
        case C::CustomScale: out.custom_scale = ticked ? std::optional<float>(1.0f) : std::nullopt; break;
        case C::SeparateWindow: out.preview_window = ticked; break;
        case C::ControlsOverlay: out.preview_overlay = ticked; break;
        default: break;
    }
    return out;
}

// Turns option text back into an enum. The text must match pick_list_options exactly; any other
// text falls to the last branch. "Autodesk Maya" reaches Maya that way, as does any unknown text.
Settings settings_with(const Settings& s, C c, std::string_view option) {
    Settings out = s;
    switch (c) {
        case C::MaterialProcessing:
            out.model_material_processing = option == "In Materials Folder" ? ModelMaterialProcessing::InMaterialFolder
                                            : option == "In Models Folder"  ? ModelMaterialProcessing::InModelFolder
                                                                            : ModelMaterialProcessing::Skip;
            break;
        case C::ImageFileType:
            out.image_file_type = option == "TIFF"  ? ImageFileType::Tiff
                                  : option == "PNG" ? ImageFileType::Png
                                  : option == "TGA" ? ImageFileType::Tga
                                                    : ImageFileType::Dds;
            break;
        case C::NormalMaps:
            out.image_normal_map_processing = option == "DirectX"  ? ImageNormalMapProcessing::DirectX
                                              : option == "OpenGL" ? ImageNormalMapProcessing::OpenGl
                                                                   : ImageNormalMapProcessing::None;
            break;
        case C::PreviewControls:
            out.preview_controls = option == "Blender" ? PreviewControls::Blender : PreviewControls::Maya;
            break;
        default: break;
    }
    return out;
}

// Volume is capped at 50, so 80 is stored as 50; far clip is stored as given. Any other control
// returns an unchanged copy.
Settings settings_with(const Settings& s, C c, uint32_t value) {
    Settings out = s;
    if (c == C::FarClip) out.far_clip = value;
    if (c == C::Volume) out.volume = std::min<uint32_t>(value, 50);
    return out;
}

// The order here is the item order in each combo box, and the strings must match those tested in
// settings_with and returned by pick_list_text.
std::vector<std::string> pick_list_options(C c) {
    switch (c) {
        case C::MaterialProcessing: return {"Skip", "In Models Folder", "In Materials Folder"};
        case C::ImageFileType: return {"DDS", "PNG", "TIFF", "TGA"};
        case C::NormalMaps: return {"None", "OpenGL", "DirectX"};
        case C::PreviewControls: return {"Autodesk Maya", "Blender"};
        default: return {};
    }
}

// Inverse of the string settings_with. Enum values without their own case show the default text of
// their list.
std::string pick_list_text(const Settings& s, C c) {
    switch (c) {
        case C::MaterialProcessing:
            switch (s.model_material_processing) {
                case ModelMaterialProcessing::InModelFolder: return "In Models Folder";
                case ModelMaterialProcessing::InMaterialFolder: return "In Materials Folder";
                default: return "Skip";
            }
        case C::ImageFileType:
            switch (s.image_file_type) {
                case ImageFileType::Png: return "PNG";
                case ImageFileType::Tiff: return "TIFF";
                case ImageFileType::Tga: return "TGA";
                default: return "DDS";  // DDS, and PVR which only a settings file can hold
            }
        case C::NormalMaps:
            switch (s.image_normal_map_processing) {
                case ImageNormalMapProcessing::OpenGl: return "OpenGL";
                case ImageNormalMapProcessing::DirectX: return "DirectX";
                default: return "None";
            }
        case C::PreviewControls: return s.preview_controls == PreviewControls::Blender ? "Blender" : "Autodesk Maya";
        default: return {};
    }
}

// Clamps far clip into the slider's range, so a stored 5000 shows as 10000 and 2000000 as 1000000.
// Volume is capped at 50. The stored values are not changed.
uint32_t slider_value(const Settings& s, C c) {
    if (c == C::FarClip) return std::clamp<uint32_t>(s.far_clip, 10000, 1000000);
    if (c == C::Volume) return std::min<uint32_t>(s.volume, 50);
    return 0;
}

// The far clip text uses the clamped slider value. The volume text is built from s.volume as
// stored, followed by a percent sign.
std::string slider_text(const Settings& s, C c) {
    if (c == C::FarClip) return std::to_string(slider_value(s, c));
    if (c == C::Volume) return std::to_string(s.volume) + "%";
    return {};
}

// DDS gets a green note with a caveat and TGA an amber one; PNG, TIFF and any other type get the
// green recommendation.
Note image_format_note(const Settings& s) {
    if (s.image_file_type == ImageFileType::Dds)
        return {"(The selected image format is lossless, some software may have trouble opening it)", palette::green};
    if (s.image_file_type == ImageFileType::Tga)
        return {"(The selected image format may be lossy or take up more space than necessary)", palette::amber};
    return {"(The selected image format is lossless and recommended for export)", palette::green};
}

// Takes the shortest round-trip digits from to_chars in scientific form, then lays them out as a
// plain decimal for magnitudes from 1e-4 up to 1e16, and as mantissa-e-exponent otherwise.
// Examples: 1.5 gives "1.5", 1234 gives "1234.0", 0.00025 gives "0.00025", and 1e20 gives "1e20".
std::string float_display_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    // Scientific output always holds one 'e'; the digits before it lose their point, so
    // "1.234e+03" yields digits "1234".
    const size_t e = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e))
        if (ch != '.') digits.push_back(ch);
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e + 1);
    // from_chars rejects a leading '+', so it is skipped; a '-' is parsed as part of the number.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
    const float magnitude = std::fabs(value);
    if (magnitude >= 1e-4f && magnitude < 1e16f) {
        const int point = exponent + 1;  // digits before the point
        // A value below 1: for 0.00025, the exponent is -4 and point is -3, giving "0." then three
        // zeros then "25".
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-point), '0');
            out += digits;
        } else if (static_cast<size_t>(point) >= digits.size()) {
            out += digits;
            out.append(static_cast<size_t>(point) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<size_t>(point));
            out += '.';
            out += digits.substr(static_cast<size_t>(point));
        }
        return out;
    }
    // Out-of-range magnitudes keep one digit before the point, so 1.5e-05 becomes "1.5e-5"; a
    // single digit gets no point, so 1e20 becomes "1e20".
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
}

// Text held in the page state wins over the stored value, so text still being typed survives each
// sync. Next comes the stored scale. Otherwise "1.0" is shown, which matches what ticking the box
// stores.
std::string custom_scale_input_text(const Settings& s, const SettingsPageState& page) {
    if (page.custom_scale_text) return *page.custom_scale_text;
    if (s.custom_scale) return float_display_text(*s.custom_scale);
    return "1.0";
}

// The input and its Apply button need both automatic scaling and a custom scale set.
bool custom_scale_input_enabled(const Settings& s) { return s.auto_scale && s.custom_scale.has_value(); }

// --- The page ----------------------------------------------------------------------

SettingsPage::SettingsPage(Publish publish, QWidget* parent) : QWidget(parent), publish_(std::move(publish)) {
    // The sidebar has a fixed width; the panel takes all the remaining stretch.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(build_sidebar());
    // build_panel creates pages_, which every build_*_page call appends to, so it must run before
    // them. The stack index of each page must equal its category index, because sync uses the
    // category as the index.
    row->addWidget(build_panel(), 1);
    // The pages in the order of the categories.
    build_general_page();
    build_model_page();
    build_image_page();
    build_animation_page();
    build_sound_page();
    build_preview_page();
    build_advanced_page();
}

// One button per category, labelled from kCategoryLabels by the same index. A click only publishes
// SelectCategory; the shown page changes when sync applies the new category.
QWidget* SettingsPage::build_sidebar() {
    auto* sidebar = new QWidget(this);
    palette::set_look(*sidebar, palette::look::kSettingsPanel);
    sidebar->setFixedWidth(250);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(16, 16, 16, 16);
    side->setSpacing(4);
    for (size_t i = 0; i < categories_.size(); ++i) {
        auto* b = new QPushButton(qs(kCategoryLabels[i]), sidebar);
        palette::set_look(*b, palette::look::kCategory);
        b->setFixedHeight(48);
        connect(b, &QPushButton::clicked, this, [this, i] {
            publish_(to_message(SettingsMessage::SelectCategory{static_cast<SettingsCategory>(i)}));
        });
        side->addWidget(b);
        categories_[i] = b;
    }
    side->addStretch(1);
    return sidebar;
}

// The scroll area wraps the stack of pages; widgetResizable lets a page fill the width and scroll
// only vertically when taller.
QWidget* SettingsPage::build_panel() {
    auto* panel = new QWidget(this);
    palette::set_look(*panel, palette::look::kSettingsPanel);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(16, 16, 16, 16);
    scroll_ = new QScrollArea(panel);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    pages_ = new QStackedWidget;
    scroll_->setWidget(pages_);
    panel_layout->addWidget(scroll_);
    return panel;
}

void SettingsPage::build_general_page() {
    QVBoxLayout* p = new_page("General Settings");
    add_prompt(p, "Choose what asset types to load and display:");
    add_check(p, "Load Models", C::LoadModels);
    add_check(p, "Load Animations", C::LoadAnimations);
    add_check(p, "Load Images", C::LoadImages);
    add_check(p, "Load Materials", C::LoadMaterials);
    add_check(p, "Load Sounds", C::LoadSounds);
    add_check(p, "Load Raw Files", C::LoadRawFiles, "Loads all files that are exportable as-is");
    // Shown only while all-raw is set; sync toggles it.
    raw_note_ = new QLabel(QStringLiteral("(Treat all assets as raw files is enabled)"));
    raw_note_->setStyleSheet(colour_css(palette::amber));
    p->addWidget(raw_note_);
    add_rule(p);
    add_prompt(p, "Customize the exported files directory:");
    {
        auto* out_row = new QHBoxLayout;
        out_row->setSpacing(4);
        output_ = new QLineEdit;
        output_->setFixedWidth(475);
        output_->setPlaceholderText(QStringLiteral("Exported files directory"));
        // The box shows the folder; typing into it changes nothing.
        connect(output_, &QLineEdit::textEdited, this, [this](const QString&) {
            if (!syncing_) publish_(Message{Message::Noop{}});
            // Puts back the stored folder, or the default one, using the same expression as sync,
            // so only the Browse message can change the folder.
            output_->setText(QString::fromStdString(
                settings_.output_directory.value_or(default_output_directory().string())));
        });
        out_row->addWidget(output_);
        out_row->addWidget(button("Browse", to_message(SettingsMessage::BrowseOutputDirectory{})));
        out_row->addWidget(button("Open", to_message(SettingsMessage::OpenOutputDirectory{})));
        out_row->addStretch(1);
        p->addLayout(out_row);
    }
    add_rule(p);
    add_prompt(p, "Choose whether or not to automatically scale assets (Recommended):");
    add_check(p, "Automatically scale assets", C::AutoScale);
    p->addSpacing(2);
    // scale_prompt_ is kept so sync can grey the prompt while automatic scaling is off.
    add_prompt(p, "Set a custom asset scale factor:", &scale_prompt_);
    {
        auto* scale_row = new QHBoxLayout;
        scale_row->setSpacing(8);
        // A null page means add_check only registers the box in checks_; the row places it beside
        // the input.
        scale_row->addWidget(add_check(nullptr, "Custom scale:", C::CustomScale));
        auto* inner = new QHBoxLayout;
        inner->setSpacing(4);
        scale_input_ = new QLineEdit;
        scale_input_->setFixedWidth(120);
        // Each keystroke publishes the raw text. sync then shows page.custom_scale_text when it is
        // set, so half-typed or invalid text is not replaced.
        connect(scale_input_, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (!syncing_) publish_(to_message(SettingsMessage::CustomScaleInput{text.toStdString()}));
        });
        // Enter does nothing here; only the Apply button publishes ApplyCustomScale.
        connect(scale_input_, &QLineEdit::returnPressed, this, [] {});
        inner->addWidget(scale_input_);
        // Kept so sync can enable Apply together with the input.
        apply_ = button("Apply", to_message(SettingsMessage::ApplyCustomScale{}));
        inner->addWidget(apply_);
        scale_row->addLayout(inner);
        scale_row->addStretch(1);
        p->addLayout(scale_row);
    }
    p->addStretch(1);
}

void SettingsPage::build_model_page() {
    QVBoxLayout* p = new_page("Model Settings");
    add_prompt(p, "Choose what model file types to export to:");
    add_check(p, "Cast", C::ModelCast);
    add_check(p, "OBJ", C::ModelObj);
    add_check(p, "Valve SMD", C::ModelSmd);
    add_check(p, "XNALara", C::ModelXnaLara);
    add_check(p, "CoD XModel", C::ModelXModel);
    add_check(p, "Autodesk Maya", C::ModelMaya);
    add_check(p, "FBX", C::ModelFbx);
    add_rule(p);
    add_prompt(p, "Choose where to export materials with models:");
    add_pick(p, C::MaterialProcessing);
    p->addStretch(1);
}

void SettingsPage::build_image_page() {
    QVBoxLayout* p = new_page("Image Settings");
    add_prompt(p, "Choose what image file type to export to:");
    add_pick(p, C::ImageFileType);
    p->addSpacing(2);
    format_note_ = new QLabel;
    p->addWidget(format_note_);
    add_rule(p);
    add_prompt(p, "Choose a normal map conversion method:");
    add_pick(p, C::NormalMaps);
    p->addStretch(1);
}

void SettingsPage::build_animation_page() {
    QVBoxLayout* p = new_page("Animation Settings");
    add_prompt(p, "Choose what animation file types to export to:");
    add_check(p, "Cast", C::AnimCast);
    p->addStretch(1);
}

void SettingsPage::build_sound_page() {
    QVBoxLayout* p = new_page("Sound Settings");
    add_prompt(p, "Choose what audio file types to export to:");
    add_check(p, "Wav", C::AudioWav);
    add_check(p, "Flac", C::AudioFlac);
    p->addStretch(1);
}

void SettingsPage::build_preview_page() {
    QVBoxLayout* p = new_page("Preview Settings");
    add_prompt(p, "Change the preview control scheme:");
    add_pick(p, C::PreviewControls);
    add_rule(p);
    add_prompt(p, "Choose whether or not to open preview in a separate window:");
    add_check(p, "Separate window", C::SeparateWindow);
    add_rule(p);
    add_prompt(p, "Choose whether or not to show the preview controls overlay:");
    add_check(p, "Show controls overlay", C::ControlsOverlay);
    add_rule(p);
    add_prompt(p, "Set the preview far clip distance (May impact performance):");
    // Range 10000 to 1000000 in steps of 10000, the same bounds slider_value clamps to.
    add_slider(p, C::FarClip, 10000, 1000000, 10000);
    add_rule(p);
    add_prompt(p, "Set the preview audio volume (Limited for safety):");
    // Range 0 to 50, the same cap settings_with and slider_value apply to volume.
    add_slider(p, C::Volume, 0, 50, 1);
    p->addStretch(1);
}

void SettingsPage::build_advanced_page() {
    QVBoxLayout* p = new_page("Advanced Settings");
    add_prompt(p, "Choose whether or not to treat all assets as raw files:");
    add_check(p, "Treat all assets as raw files", C::TreatAllAsRaw, "Disables conversion of all supported asset types");
    add_rule(p);
    add_prompt(p, "Troubleshooting options:");
    {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        // default_settings() is evaluated once, when the button is built, and the message is
        // stored in the button's handler.
        buttons->addWidget(button("Reset Settings", to_message(SettingsMessage::Changed{default_settings()})));
        buttons->addWidget(button("Open Config Folder", to_message(SettingsMessage::OpenConfigFolder{})));
        buttons->addStretch(1);
        p->addLayout(buttons);
    }
    p->addStretch(1);
}

// Each page is appended to the stack, so its index is the order of the calls. The stack becomes
// the page's parent, and the returned layout is what callers fill.
QVBoxLayout* SettingsPage::new_page(const char* heading) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(8);
    auto* title = new QLabel(QString::fromUtf8(heading));
    title->setStyleSheet(QStringLiteral("font-size: 24px; %1").arg(colour_css(palette::white)));
    layout->addWidget(title);
    layout->addSpacing(2);
    pages_->addWidget(page);
    return layout;
}

// When out is given it receives the label, so the caller can restyle it later.
void SettingsPage::add_prompt(QVBoxLayout* page, const char* text, QLabel** out) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setStyleSheet(QStringLiteral("font-size: 18px; %1").arg(colour_css(palette::secondary_grey)));
    page->addWidget(label);
    if (out) *out = label;
}

// A 1-pixel frame styled through the look property rather than by a style sheet here.
void SettingsPage::add_rule(QVBoxLayout* page) {
    auto* rule = new QFrame;
    rule->setProperty(palette::kLookProperty, QStringLiteral("rule"));
    rule->setFixedHeight(1);
    page->addWidget(rule);
}

// Boxes with a tooltip get this page as an event filter, so eventFilter places their tip. checks_
// holds one box per control; adding a second box for the same control replaces the map entry.
QCheckBox* SettingsPage::add_check(QVBoxLayout* page, const char* label, C control, const char* tooltip) {
    auto* box = new QCheckBox(QString::fromUtf8(label));
    if (tooltip) {
        box->setToolTip(QString::fromUtf8(tooltip));
        box->installEventFilter(this);
    }
    connect(box, &QCheckBox::toggled, this, [this, box, control](bool ticked) {
        if (syncing_) return;
        // The edit is applied to settings_ from the last sync, not to the box's own state.
        publish_(to_message(SettingsMessage::Changed{settings_with(settings_, control, ticked)}));
        // The box shows the stored value until the update applies the change.
        QSignalBlocker block(box);
        box->setChecked(control_ticked(settings_, control));
    });
    if (page) page->addWidget(box);
    checks_[control] = box;
    return box;
}

// A check box's tooltip stands 8 pixels to the right of the box and its
// label, centred on it vertically and kept inside the window, rather than
// under the pointer where the toolkit would put it.
bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
    // Only ToolTip events on check boxes are handled; every other event goes to the base class.
    if (event->type() == QEvent::ToolTip) {
        if (auto* box = qobject_cast<QCheckBox*>(watched)) {
            // showText creates the tip window, which is then moved to its final spot. Returning
            // true consumes the event, so the toolkit does not place the tip again.
            QToolTip::showText(box->mapToGlobal(QPoint(box->sizeHint().width() + 8, 0)), box->toolTip(), box);
            if (QWidget* tip = shown_tooltip(box)) tip->move(tooltip_position(*box, tip->frameGeometry().size()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Matches the tip window by its class name. Among the owner's children the first match is taken,
// visible or not; among top-level windows only a visible one counts. When it returns nullptr, the
// tip stays where showText put it.
QWidget* shown_tooltip(QWidget* owner) {
    // The toolkit makes its tooltip label a child window of the widget it
    // describes; look there first, then among the top-level windows.
    if (owner)
        for (QWidget* widget : owner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (widget->inherits("QTipLabel")) return widget;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible()) return widget;
    return nullptr;
}

// Puts the tip 8 pixels right of the box's preferred width, centred on its height, and then clamps
// it into the window. Example: a window spanning global x 0 to 799 with a tip 200 wide gives a
// maximum x of 600, so a wanted x of 678 becomes 600. std::max keeps the upper bound at least the
// lower one when the tip is wider than the window, so clamp gets a valid range and the tip aligns
// to the left edge.
QPoint tooltip_position(const QWidget& box, QSize tip) {
    const QPoint right = box.mapToGlobal(QPoint(box.sizeHint().width() + 8, box.height() / 2 - tip.height() / 2));
    const QWidget* window = box.window();
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    const int x = std::clamp(right.x(), area.left(), std::max(area.left(), area.right() + 1 - tip.width()));
    const int y = std::clamp(right.y(), area.top(), std::max(area.top(), area.bottom() + 1 - tip.height()));
    return {x, y};
}

// textActivated fires only when the user picks an item, even the same one, and not on the
// setCurrentText calls in sync.
QComboBox* SettingsPage::add_pick(QVBoxLayout* page, C control) {
    auto* pick = new PickList;
    pick->setFixedWidth(250);
    for (const std::string& option : pick_list_options(control)) pick->addItem(QString::fromStdString(option));
    connect(pick, &QComboBox::textActivated, this, [this, control](const QString& text) {
        if (!syncing_) publish_(to_message(SettingsMessage::Changed{settings_with(settings_, control, text.toStdString())}));
    });
    page->addWidget(pick);
    picks_[control] = pick;
    return pick;
}

// The slider's label is not written here; sync fills it from slider_text after each change.
void SettingsPage::add_slider(QVBoxLayout* page, C control, int min, int max, int step) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(min, max);
    slider->setSingleStep(step);
    slider->setPageStep(step);
    slider->setFixedSize(400, 22);
    auto* text = new QLabel;
    text->setFixedWidth(100);
    text->setStyleSheet(colour_css(palette::secondary_grey));
    connect(slider, &QSlider::valueChanged, this, [this, slider, control, step, min](int value) {
        if (syncing_) return;
        // Whole steps only.
        const int snapped = min + (value - min + step / 2) / step * step;
        if (snapped != value) {
            // Blocked so the corrected value does not re-enter this handler.
            QSignalBlocker block(slider);
            slider->setValue(snapped);
        }
        publish_(to_message(SettingsMessage::Changed{settings_with(settings_, control, static_cast<uint32_t>(snapped))}));
    });
    row->addWidget(slider);
    row->addWidget(text);
    row->addStretch(1);
    page->addLayout(row);
    sliders_[control] = {slider, text};
}

// The message is copied into the handler and published again on every click.
QPushButton* SettingsPage::button(const char* label, Message message) {
    auto* b = new QPushButton(QString::fromUtf8(label));
    connect(b, &QPushButton::clicked, this, [this, message] { publish_(message); });
    return b;
}

// These lookups return nullptr for controls that were never built.
QCheckBox* SettingsPage::check_box(C control) const {
    auto it = checks_.find(control);
    return it == checks_.end() ? nullptr : it->second;
}

QComboBox* SettingsPage::pick_list(C control) const {
    auto it = picks_.find(control);
    return it == picks_.end() ? nullptr : it->second;
}

QSlider* SettingsPage::slider(C control) const {
    auto it = sliders_.find(control);
    return it == sliders_.end() ? nullptr : it->second.first;
}

int SettingsPage::shown_category() const { return pages_->currentIndex(); }

// settings_ is replaced first, because the change handlers build their edits from it. syncing_
// stays raised for the whole call.
void SettingsPage::sync(const AppDescription& d, const SettingsPageState& page) {
    syncing_ = true;
    settings_ = d.settings;
    const Settings& s = settings_;
    const auto category = static_cast<size_t>(page.category);
    for (size_t i = 0; i < categories_.size(); ++i) palette::set_selected(*categories_[i], i == category);
    // Only seven pages exist, so an out-of-range category keeps the current page; the sidebar loop
    // above then highlights no button.
    if (category < 7 && pages_->currentIndex() != static_cast<int>(category)) {
        pages_->setCurrentIndex(static_cast<int>(category));
    }
    // Each widget's signals are blocked while it is set, on top of the syncing_ guard.
    for (auto& [control, box] : checks_) {
        QSignalBlocker block(box);
        box->setChecked(control_ticked(s, control));
        box->setEnabled(control_enabled(s, control));
    }
    for (auto& [control, pick] : picks_) {
        QSignalBlocker block(pick);
        pick->setCurrentText(QString::fromStdString(pick_list_text(s, control)));
    }
    for (auto& [control, pair] : sliders_) {
        QSignalBlocker block(pair.first);
        pair.first->setValue(static_cast<int>(slider_value(s, control)));
        pair.second->setText(QString::fromStdString(slider_text(s, control)));
    }
    raw_note_->setVisible(all_raw(s));
    const Note note = image_format_note(s);
    format_note_->setText(QString::fromStdString(note.text));
    format_note_->setStyleSheet(colour_css(note.colour));
    const QString folder = QString::fromStdString(s.output_directory.value_or(default_output_directory().string()));
    // Written only when the text differs, so a text that is already equal is left untouched.
    if (output_->text() != folder) output_->setText(folder);
    // Greyed while automatic scaling is off, the same rule control_enabled applies to the
    // CustomScale box.
    scale_prompt_->setStyleSheet(QStringLiteral("font-size: 18px; %1")
                                     .arg(colour_css(s.auto_scale ? palette::secondary_grey : palette::disabled_grey)));
    const QString scale_text = QString::fromStdString(custom_scale_input_text(s, page));
    // While the user types, the page state text equals the field's text, so the field is not
    // rewritten under them.
    if (scale_input_->text() != scale_text) scale_input_->setText(scale_text);
    // The input and Apply share one rule, custom_scale_input_enabled, and so are enabled or
    // disabled together.
    scale_input_->setEnabled(custom_scale_input_enabled(s));
    apply_->setEnabled(custom_scale_input_enabled(s));
    syncing_ = false;
}

}  // namespace kelvor::views
