#pragma once
// The one dark theme of every window: the named palette colours and the
// style sheet that gives each kind of control its look on the Fusion style.
// Custom widgets paint with the palette entries directly.

#include <QColor>
#include <QString>

#include "kelvor/app/colour.hpp"

class QApplication;
class QWidget;

namespace kelvor::palette {

inline constexpr Rgba grey(float v, float a = 1.0f) { return Rgba{v, v, v, a}; }
inline constexpr Rgba with_alpha(Rgba c, float a) { return Rgba{c.r, c.g, c.b, a}; }
inline constexpr Rgba toward_white(Rgba c, float t) {
    return Rgba{c.r + (1 - c.r) * t, c.g + (1 - c.g) * t, c.b + (1 - c.b) * t, c.a};
}
inline constexpr Rgba scaled(Rgba c, float t) { return Rgba{c.r * t, c.g * t, c.b * t, c.a}; }

inline constexpr Rgba window_grey = grey(17.0f / 255.0f);
inline constexpr Rgba row_grey = grey(0.09f);
inline constexpr Rgba panel_grey = grey(0.11333333f);
inline constexpr Rgba bar_grey = grey(0.16f);
inline constexpr Rgba disabled_grey = grey(44.0f / 255.0f);
inline constexpr Rgba rule_grey = grey(0.20666667f);
inline constexpr Rgba muted_grey = grey(0.5f);
inline constexpr Rgba secondary_grey = grey(0.75f);
inline constexpr Rgba white = grey(1.0f);
inline constexpr Rgba accent{39.0f / 255.0f, 155.0f / 255.0f, 212.0f / 255.0f, 1.0f};
inline constexpr Rgba accent_hover = toward_white(accent, 0.25f);
inline constexpr Rgba accent_pressed = scaled(accent, 0.75f);
inline constexpr Rgba link_hover = toward_white(accent, 0.3f);
inline constexpr Rgba control_fill{0.0f, 0.0f, 0.0f, 0.25f};
inline constexpr Rgba amber{212.0f / 255.0f, 175.0f / 255.0f, 55.0f / 255.0f, 1.0f};
inline constexpr Rgba green{35.0f / 255.0f, 206.0f / 255.0f, 107.0f / 255.0f, 1.0f};
inline constexpr Rgba pink{236.0f / 255.0f, 52.0f / 255.0f, 202.0f / 255.0f, 1.0f};

// Colours of one custom widget each.
inline constexpr Rgba cube_dark{7.0f / 255.0f, 123.0f / 255.0f, 180.0f / 255.0f, 1.0f};
inline constexpr Rgba cube_light{55.0f / 255.0f, 171.0f / 255.0f, 228.0f / 255.0f, 1.0f};
inline constexpr Rgba border_dark_green{18.0f / 255.0f, 105.0f / 255.0f, 54.0f / 255.0f, 1.0f};

QColor qcolor(const Rgba& colour);
// "rgba(r, g, b, a)" for a style sheet, channels as bytes.
QString css(const Rgba& colour);

// Dynamic property that picks a control's look in the style sheet, and the
// flag of the looks that have a selected form.
inline constexpr const char* kLookProperty = "kelvorLook";
inline constexpr const char* kSelectedProperty = "kelvorSelected";

// Looks of buttons and containers besides the plain ones.
namespace look {
inline constexpr const char* kLink = "link";
inline constexpr const char* kHeaderTab = "headerTab";
inline constexpr const char* kTabGroup = "tabGroup";
inline constexpr const char* kTabSeparator = "tabSeparator";
inline constexpr const char* kHeaderBar = "headerBar";
// The header strips of the asset list and the preview pane, and the pane's
// information bar: bar grey, rounded at the top only.
inline constexpr const char* kBarTop = "barTop";
inline constexpr const char* kCategory = "category";
inline constexpr const char* kSettingsPanel = "settingsPanel";
inline constexpr const char* kPanelFill = "panelFill";
inline constexpr const char* kSplashFrame = "splashFrame";
inline constexpr const char* kSplashColumn = "splashColumn";
inline constexpr const char* kWindowBackground = "windowBackground";
inline constexpr const char* kIconButton = "iconButton";
inline constexpr const char* kPreviewTab = "previewTab";
inline constexpr const char* kOverlayPanel = "overlayPanel";
}  // namespace look

// Sets a widget's look (and selected flag) and re-polishes it.
void set_look(QWidget& widget, const char* look);
void set_selected(QWidget& widget, bool selected);

// The style sheet of every control: buttons, link buttons, header tabs,
// settings categories, text inputs, check boxes, pick lists and their menus,
// sliders, progress bars, scrollbars, tooltips, rules and the containers.
const QString& style_sheet();

// Fusion with the theme's check boxes, and the style sheet, for the whole
// application.
void apply_theme(QApplication& app);

}  // namespace kelvor::palette
