#pragma once
// The settings page: a sidebar of the seven categories and the page of the
// selected one. Every control shows one key of the settings and, when
// changed, publishes a whole new Settings value with that key changed.

#include <QWidget>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/widgets/widgets.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace kelvor::views {

// Each control of the pages that changes one settings key.
enum class SettingsControl : uint8_t {
    LoadModels, LoadAnimations, LoadImages, LoadMaterials, LoadSounds, LoadRawFiles, AutoScale, CustomScale,
    ModelCast, ModelObj, ModelSmd, ModelXnaLara, ModelXModel, ModelMaya, ModelFbx, MaterialProcessing,
    ImageFileType, NormalMaps, AnimCast, AudioWav, AudioFlac, PreviewControls, SeparateWindow, ControlsOverlay,
    FarClip, Volume, TreatAllAsRaw,
};

inline constexpr std::array<std::string_view, 7> kCategoryLabels = {"General", "Models", "Images", "Animations",
                                                                    "Sounds", "Preview", "Advanced"};

// A check box's tick and whether it can be changed.
bool control_ticked(const Settings& s, SettingsControl control);
bool control_enabled(const Settings& s, SettingsControl control);
// The new settings after a check box, a pick list or a slider changed.
Settings settings_with(const Settings& s, SettingsControl control, bool ticked);
Settings settings_with(const Settings& s, SettingsControl control, std::string_view option);
Settings settings_with(const Settings& s, SettingsControl control, uint32_t value);
// A pick list's options and the one it shows.
std::vector<std::string> pick_list_options(SettingsControl control);
std::string pick_list_text(const Settings& s, SettingsControl control);
// A slider's position and its value text.
uint32_t slider_value(const Settings& s, SettingsControl control);
std::string slider_text(const Settings& s, SettingsControl control);

struct Note {
    std::string text;
    Rgba colour;
};
// The note under the image format pick list.
Note image_format_note(const Settings& s);
// A float written with at least one digit after the point, in exponent form
// below 0.0001 and from 1e16 on: 1 gives "1.0", 1e-5 "1e-5".
std::string float_display_text(float value);
// What the custom-scale input shows: the pending text, else the stored scale,
// else "1.0".
std::string custom_scale_input_text(const Settings& s, const SettingsPageState& page);
// The custom-scale input and "Apply" take input only with auto scale on and
// a custom scale set.
bool custom_scale_input_enabled(const Settings& s);

// The tooltip label the toolkit shows now for `owner` (any, without one).
QWidget* shown_tooltip(QWidget* owner = nullptr);
// Where a check box's tooltip of the given size stands: 8 pixels right of
// the box and its label, centred on it, inside the box's window (global
// coordinates).
QPoint tooltip_position(const QWidget& box, QSize tip);

class SettingsPage final : public QWidget {
public:
    explicit SettingsPage(Publish publish, QWidget* parent = nullptr);
    void sync(const AppDescription& description, const SettingsPageState& page);

    QPushButton& category_button(SettingsCategory c) { return *categories_[static_cast<size_t>(c)]; }
    QCheckBox* check_box(SettingsControl control) const;
    QComboBox* pick_list(SettingsControl control) const;
    QSlider* slider(SettingsControl control) const;
    QLineEdit& output_input() { return *output_; }
    QLineEdit& custom_scale_input() { return *scale_input_; }
    QPushButton& apply_button() { return *apply_; }
    QLabel& raw_note() { return *raw_note_; }
    QLabel& format_note() { return *format_note_; }
    QLabel& scale_prompt() { return *scale_prompt_; }
    int shown_category() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The category buttons on the left and the scrolled panel that holds one
    // page per category.
    QWidget* build_sidebar();
    QWidget* build_panel();
    // Each page's controls, added to the panel in the categories' order.
    void build_general_page();
    void build_model_page();
    void build_image_page();
    void build_animation_page();
    void build_sound_page();
    void build_preview_page();
    void build_advanced_page();
    QVBoxLayout* new_page(const char* heading);
    void add_prompt(QVBoxLayout* page, const char* text, QLabel** out = nullptr);
    void add_rule(QVBoxLayout* page);
    QCheckBox* add_check(QVBoxLayout* page, const char* label, SettingsControl control, const char* tooltip = nullptr);
    QComboBox* add_pick(QVBoxLayout* page, SettingsControl control);
    void add_slider(QVBoxLayout* page, SettingsControl control, int min, int max, int step);
    QPushButton* button(const char* label, Message message);

    Publish publish_;
    Settings settings_;
    std::array<QPushButton*, 7> categories_{};
    QStackedWidget* pages_;
    QScrollArea* scroll_;
    std::map<SettingsControl, QCheckBox*> checks_;
    std::map<SettingsControl, QComboBox*> picks_;
    std::map<SettingsControl, std::pair<QSlider*, QLabel*>> sliders_;
    QLineEdit* output_ = nullptr;
    QLineEdit* scale_input_ = nullptr;
    QPushButton* apply_ = nullptr;
    QLabel* raw_note_ = nullptr;
    QLabel* format_note_ = nullptr;
    QLabel* scale_prompt_ = nullptr;
    bool syncing_ = false;
};

}  // namespace kelvor::views
