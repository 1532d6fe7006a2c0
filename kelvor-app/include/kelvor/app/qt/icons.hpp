#pragma once
// The icons the views draw, painted with vector paths: the glyphs of the
// "kelvor" icon set at their code points, and the program's own icon.

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>

namespace kelvor::qt {

// Code points of the icon set.
namespace icon_glyph {
inline constexpr char32_t kAbout = 0xE801;     // circled "i"
inline constexpr char32_t kSettings = 0xE802;  // gear
inline constexpr char32_t kFileText = 0xF0F6;
inline constexpr char32_t kCube = 0xF1B2;
inline constexpr char32_t kFileCode = 0xF1C9;
inline constexpr char32_t kFileImage = 0xF1CA;
inline constexpr char32_t kFileAudio = 0xF1CB;
inline constexpr char32_t kFileVideo = 0xF1CC;
inline constexpr char32_t kFileArchive = 0xF1CD;
inline constexpr char32_t kFileModel = 0xF1CE;
inline constexpr char32_t kFileRaw = 0xF1CF;
}  // namespace icon_glyph

// Whether the icon set has a glyph at `code_point`.
bool has_icon_glyph(char32_t code_point);

// Draws the glyph filling `rect` (kept square, centred) in `colour`; an
// unknown code point draws an empty box.
void paint_icon(QPainter& painter, char32_t code_point, const QRectF& rect, const QColor& colour);

// A glyph as an icon of the given pixel size.
QIcon glyph_icon(char32_t code_point, const QColor& colour, int size = 32);

// The program's icon, set on every window.
QIcon app_window_icon();

}  // namespace kelvor::qt
