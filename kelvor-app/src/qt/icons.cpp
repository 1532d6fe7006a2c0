/*
 * Draws the application's icons with QPainter paths instead of font glyphs. paint_icon maps the
 * target rectangle to a 16 × 16 design box and draws the glyph for a code point there. Known file
 * kinds get a page outline with a mark, and unknown code points get a plain box. glyph_icon
 * renders one glyph into a transparent pixmap. app_window_icon builds the window icon at several
 * sizes from a gradient tile in the theme's colours.
 */
#include "kelvor/app/qt/icons.hpp"

#include <QPainterPath>
#include <QPixmap>

#include <cmath>

#include "kelvor/app/qt/theme.hpp"
#include "kelvor/app/update.hpp"

namespace kelvor::qt {

namespace {

// All glyphs are drawn in a 16 x 16 design box.
QPainterPath file_outline() {
    // The page's outline with a folded top-right corner. The second subpath draws the fold's inner
    // edge.
    QPainterPath path;
    path.moveTo(3, 1);
    path.lineTo(10, 1);
    path.lineTo(13, 4);
    path.lineTo(13, 15);
    path.lineTo(3, 15);
    path.closeSubpath();
    path.moveTo(10, 1);
    path.lineTo(10, 4);
    path.lineTo(13, 4);
    return path;
}

// A cube seen from above a corner, filling `box`: its top edges slant by a
// quarter of the width. The outline, the two near top edges and the near
// vertical edge.
QPainterPath cube_path(const QRectF& box) {
    // Worked case: the box (2, 1.5, 12, 13) gives mid 8 and slant 3. The cube's top vertex is at
    // (8, 1.5), its right side runs from y 4.5 to 11.5, and its bottom vertex is at (8, 14.5).
    const qreal left = box.left(), right = box.right(), mid = box.center().x();
    const qreal top = box.top(), bottom = box.bottom(), slant = box.width() / 4;
    QPainterPath path;
    path.moveTo(mid, top);
    path.lineTo(right, top + slant);
    path.lineTo(right, bottom - slant);
    path.lineTo(mid, bottom);
    path.lineTo(left, bottom - slant);
    path.lineTo(left, top + slant);
    path.closeSubpath();
    path.moveTo(left, top + slant);
    path.lineTo(mid, top + 2 * slant);
    path.lineTo(right, top + slant);
    path.moveTo(mid, top + 2 * slant);
    path.lineTo(mid, bottom);
    return path;
}

// Round joins and caps keep thin strokes from showing sharp corners at small sizes.
void stroke(QPainter& p, const QPainterPath& path, const QColor& colour, qreal width = 1.2) {
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.strokePath(path, pen);
}

// Draws the mark that tells file kinds apart inside the page outline. Any other code point gets an
// empty path, which draws nothing.
void paint_file_mark(QPainter& p, char32_t code_point, const QColor& c) {
    QPainterPath mark;
    switch (code_point) {
        case icon_glyph::kFileText:
            // Four horizontal rules stand for lines of text.
            for (int y : {7, 9, 11, 13}) {
                mark.moveTo(5, y);
                mark.lineTo(11, y);
            }
            break;
        case icon_glyph::kFileCode:
            mark.moveTo(7, 8);
            mark.lineTo(5, 10.5);
            mark.lineTo(7, 13);
            mark.moveTo(9, 8);
            mark.lineTo(11, 10.5);
            mark.lineTo(9, 13);
            break;
        case icon_glyph::kFileImage:
            mark.addEllipse(QPointF(6.5, 7.5), 1, 1);
            mark.moveTo(5, 13);
            mark.lineTo(8, 10);
            mark.lineTo(9.5, 11.5);
            mark.lineTo(11, 10);
            mark.lineTo(11, 13);
            mark.closeSubpath();
            break;
        case icon_glyph::kFileAudio:
            mark.moveTo(5, 9);
            mark.lineTo(6.5, 9);
            mark.lineTo(8.5, 7);
            mark.lineTo(8.5, 13);
            mark.lineTo(6.5, 11);
            mark.lineTo(5, 11);
            mark.closeSubpath();
            mark.moveTo(10, 8.5);
            mark.quadTo(11.5, 10, 10, 11.5);
            break;
        case icon_glyph::kFileVideo:
            mark.addRect(QRectF(5, 8, 4, 4));
            mark.moveTo(9, 10);
            mark.lineTo(11, 8.5);
            mark.lineTo(11, 11.5);
            mark.closeSubpath();
            break;
        case icon_glyph::kFileArchive:
            // Rows 5 and 9 sit at x 7 and rows 3 and 7 at x 8, which alternates the small squares.
            // A larger block below them finishes the mark.
            for (int y : {3, 5, 7, 9}) mark.addRect(QRectF(y % 4 == 1 ? 7 : 8, y, 1, 1));
            mark.addRect(QRectF(7, 11, 2, 2.5));
            break;
        // The same cube as the kCube glyph, scaled down to fit under the fold.
        case icon_glyph::kFileModel: mark = cube_path(QRectF(5, 7, 6, 6.5)); break;
        case icon_glyph::kFileRaw:
            // A 3 × 3 grid of 1.2-unit squares set 2.2 units apart.
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col) mark.addRect(QRectF(5 + col * 2.2, 7 + row * 2.2, 1.2, 1.2));
            break;
        default: break;
    }
    // Marks use a thinner pen than the outline so they stay distinct at small sizes.
    stroke(p, mark, c, 1.0);
}

}  // namespace

// Decides which code points get the page outline. The check relies on the file-kind code points
// from kFileCode to kFileRaw forming one range.
bool has_icon_glyph(char32_t code_point) {
    return code_point == icon_glyph::kAbout || code_point == icon_glyph::kSettings ||
           code_point == icon_glyph::kFileText || code_point == icon_glyph::kCube ||
           (code_point >= icon_glyph::kFileCode && code_point <= icon_glyph::kFileRaw);
}

void paint_icon(QPainter& painter, char32_t code_point, const QRectF& rect, const QColor& colour) {
    // The glyph fills the largest centred square that fits. For example, a 32 × 20 rectangle draws
    // in a 20 × 20 square offset 6 units to the right.
    const qreal side = std::min(rect.width(), rect.height());
    // save and restore wrap the transform and render hint, so the caller's painter comes back
    // unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    // After scaling, a design unit equals side / 16 pixels, so all path coordinates below are in
    // the 16-unit box.
    painter.scale(side / 16.0, side / 16.0);
    switch (code_point) {
        case icon_glyph::kAbout: {
            QPainterPath ring;
            ring.addEllipse(QPointF(8, 8), 6.5, 6.5);
            stroke(painter, ring, colour);
            QPainterPath dot;
            dot.addEllipse(QPointF(8, 4.8), 0.9, 0.9);
            painter.fillPath(dot, colour);
            QPainterPath bar;
            bar.moveTo(8, 7);
            bar.lineTo(8, 11.5);
            stroke(painter, bar, colour, 1.6);
            break;
        }
        case icon_glyph::kSettings: {
            QPainterPath gear;
            constexpr int teeth = 8;
            // Sixteen points at steps of π/8 alternate between radius 7 and 5.3, giving eight
            // teeth.
            for (int i = 0; i < teeth * 2; ++i) {
                const double angle = i * M_PI / teeth;
                const double r = (i % 2 == 0) ? 7.0 : 5.3;
                const QPointF point(8 + r * std::cos(angle), 8 + r * std::sin(angle));
                if (i == 0) gear.moveTo(point);
                else gear.lineTo(point);
            }
            gear.closeSubpath();
            gear.addEllipse(QPointF(8, 8), 2.2, 2.2);
            // Odd-even filling turns the inner circle into a hole instead of filling over it.
            gear.setFillRule(Qt::OddEvenFill);
            painter.fillPath(gear, colour);
            break;
        }
        case icon_glyph::kCube: stroke(painter, cube_path(QRectF(2, 1.5, 12, 13)), colour); break;
        default:
            // Known file kinds that have no case of their own, kFileText among them, draw the page
            // outline plus their mark.
            if (has_icon_glyph(code_point)) {
                stroke(painter, file_outline(), colour);
                paint_file_mark(painter, code_point, colour);
            } else {
                // Unknown code points get a plain rectangle, so a missing glyph is still visible.
                QPainterPath box;
                box.addRect(QRectF(3, 2, 10, 12));
                stroke(painter, box, colour);
            }
            break;
    }
    painter.restore();
}

QIcon glyph_icon(char32_t code_point, const QColor& colour, int size) {
    QPixmap pixmap(size, size);
    // The pixmap is cleared to transparent first, because new pixmap contents are undefined.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint_icon(painter, code_point, QRectF(0, 0, size, size), colour);
    // Ending the painter finishes drawing before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon app_window_icon() {
    QIcon icon;
    // Several sizes are added so the system can pick an exact size instead of scaling one.
    for (int size : {16, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        QPainterPath tile;
        // The corner radius scales with the tile at 22% of its side.
        tile.addRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
        // The gradient runs diagonally from the top-left corner to the bottom-right.
        QLinearGradient gradient(0, 0, s, s);
        gradient.setColorAt(0, to_qcolor(app_theme().primary));
        gradient.setColorAt(1, to_qcolor(app_theme().success));
        painter.fillPath(tile, gradient);
        // A "Z" drawn as one stroke.
        QPainterPath mark;
        mark.moveTo(s * 0.28, s * 0.28);
        mark.lineTo(s * 0.72, s * 0.28);
        mark.lineTo(s * 0.28, s * 0.72);
        mark.lineTo(s * 0.72, s * 0.72);
        // The pen is a tenth of the tile's side, but never thinner than 1.5 px. At 16 px that is
        // 1.6, and at 256 px it is 25.6.
        QPen pen(Qt::white, std::max(1.5, s * 0.1));
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setCapStyle(Qt::SquareCap);
        painter.strokePath(mark, pen);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace kelvor::qt
