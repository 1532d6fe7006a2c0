/*
 * Builds the application's look from the theme colours: a full QPalette whose roles are shades of
 * the theme's background, text, primary and danger colours, plus a 16-pixel antialiased default
 * font. apply_app_theme runs palette::apply_theme first, then sets the palette and then the font
 * on the given QApplication.
 */
#include "kelvor/app/qt/theme.hpp"

#include <QFont>
#include <QStyleFactory>

#include "kelvor/app/update.hpp"
#include "kelvor/app/views/palette.hpp"

namespace kelvor::qt {

// fromRgbF takes each channel as a fraction from 0 to 1.
QColor to_qcolor(const Rgba& colour) { return QColor::fromRgbF(colour.r, colour.g, colour.b, colour.a); }

QPalette theme_palette() {
    const AppTheme theme = app_theme();
    const QColor background = to_qcolor(theme.background);
    const QColor text = to_qcolor(theme.text);
    const QColor primary = to_qcolor(theme.primary);
    // The shades of each role: lighter surfaces for inputs and buttons on the
    // dark background, a weak variant for disabled text.
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    // lighter(130) makes the colour 30% brighter, and darker(120) divides its brightness by 1.2;
    // the larger the factor, the brighter the surface, from Base at 130 up to Light at 220.
    palette.setColor(QPalette::Base, background.lighter(130));
    palette.setColor(QPalette::AlternateBase, background.lighter(150));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Button, background.lighter(180));
    palette.setColor(QPalette::ButtonText, text);
    // BrightText uses the theme's danger colour rather than a shade of the text colour.
    palette.setColor(QPalette::BrightText, to_qcolor(theme.danger));
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::Link, primary);
    palette.setColor(QPalette::LinkVisited, primary.darker(120));
    palette.setColor(QPalette::ToolTipBase, background.lighter(200));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Light, background.lighter(220));
    palette.setColor(QPalette::Midlight, background.lighter(190));
    palette.setColor(QPalette::Mid, background.lighter(160));
    palette.setColor(QPalette::Dark, background.darker(120));
    palette.setColor(QPalette::Shadow, Qt::black);
    // These disabled roles get one fixed grey, whatever the theme's text colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x70, 0x70, 0x70));
    palette.setColor(QPalette::Disabled, QPalette::Button, background.lighter(140));
    return palette;
}

void apply_app_theme(QApplication& app) {
    // Fusion with the theme's check boxes, and the style sheet of the views.
    palette::apply_theme(app);
    // The palette is set after palette::apply_theme, so these roles are the last palette set here.
    app.setPalette(theme_palette());
    // The toolkit's sans-serif font at 16 pixels, antialiased.
    QFont font = app.font();
    // A pixel size does not follow the screen's dots per inch, unlike a point size.
    font.setPixelSize(16);
    font.setStyleStrategy(QFont::PreferAntialias);
    app.setFont(font);
}

}  // namespace kelvor::qt
