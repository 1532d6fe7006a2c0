#pragma once
// The application's one theme on the Qt side: the palette derived from the
// six theme colours, the default font size and antialiasing.

#include <QApplication>
#include <QColor>
#include <QPalette>

#include "kelvor/app/colour.hpp"

namespace kelvor::qt {

QColor to_qcolor(const Rgba& colour);
// The palette of the theme with its derived shades.
QPalette theme_palette();
// Style, palette and font of the whole application.
void apply_app_theme(QApplication& app);

}  // namespace kelvor::qt
