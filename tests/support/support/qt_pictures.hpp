#pragma once
// Checks on pictures of the program's views (a grabbed widget as a QImage):
// whether a pixel is a palette colour, and how many pixels of a rectangle
// are close to one.

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdlib>

#include <gtest/gtest.h>

#include "kelvor/app/views/palette.hpp"

namespace kelvor::test {

inline ::testing::AssertionResult near(const QColor& got, const Rgba& want, int tolerance = 2) {
    const QColor w = palette::qcolor(want);
    if (std::abs(got.red() - w.red()) <= tolerance && std::abs(got.green() - w.green()) <= tolerance &&
        std::abs(got.blue() - w.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.name().toStdString() << ", want " << w.name().toStdString();
}

// Pixels of `r` within `tolerance` of `want` in every channel.
inline int count_near(const QImage& image, QRect r, const Rgba& want, int tolerance = 24) {
    const QColor w = palette::qcolor(want);
    int n = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - w.red()) <= tolerance && std::abs(c.green() - w.green()) <= tolerance &&
                std::abs(c.blue() - w.blue()) <= tolerance)
                ++n;
        }
    return n;
}

}  // namespace kelvor::test
