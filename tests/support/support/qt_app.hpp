#pragma once
// The application object of tests and benchmarks that show the program's
// views: one per process, made on first use, with the program's theme and a
// fixed 16-pixel font so pictures, layouts and timings do not depend on the
// machine's defaults. Where QT_QPA_PLATFORM names no platform (a benchmark
// run from a shell), it runs offscreen. Link the views library (Qt6::Widgets)
// to use it.

#include <QApplication>
#include <QFont>

#include "kelvor/app/views/palette.hpp"

namespace kelvor::test {

inline QApplication& themed_application() {
    static int argc = 1;
    static char name[] = "kelvor-test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        QFont font = a->font();
        font.setPixelSize(16);
        a->setFont(font);
        palette::apply_theme(*a);
        return a;
    }();
    return *instance;
}

}  // namespace kelvor::test
