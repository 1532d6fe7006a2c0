// The game's asset list in the main window, offscreen: a synthetic game
// loaded, its rows painted with the game's colours, scrolled, selected,
// searched, and a row's context menu offered.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "game/evil_within.hpp"
#include "kelvor/app/qt/runtime.hpp"
#include "kelvor/app/qt/theme.hpp"
#include "kelvor/app/qt/windows.hpp"
#include "kelvor/app/views/asset_list_view.hpp"
#include "kelvor/app/views/main_view.hpp"
#include "kelvor/app/views/palette.hpp"
#include "support/game_fixtures.hpp"
#include "support/qt_events.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using kelvor::test::pump_until;
using namespace kelvor;

class MemoryStorage final : public SettingsStorage {
public:
    // Saves are discarded; this test only checks views and never reads settings back.
    void save(std::string_view, const Settings&) override {}
};

class NoShell final : public Shell {
public:
    void open_url(std::string_view) override {}
    void open_folder(const std::filesystem::path&) override {}
};

// Pending events are processed first so the grab includes the latest paint. If
// ZELKA_SCREENSHOT_DIR is set, the image is also saved there as name.png, and the folder is
// created if needed.
QImage picture(QWidget& window, const char* name) {
    QCoreApplication::processEvents();
    // RGB32 fixes the format, so pixelColor reads plain opaque colours whatever format the grab
    // returned.
    QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("ZELKA_SCREENSHOT_DIR")) {
        QDir().mkpath(QString::fromUtf8(dir));
        image.save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
    return image;
}

// Compares only red, green and blue, each within tolerance; alpha is ignored. With tolerance 2,
// (100,100,100) matches a wanted (102,99,101), but 103 in any channel does not.
bool close_to(const QColor& c, const Rgba& want, int tolerance = 2) {
    const QColor w = palette::qcolor(want);
    return std::abs(c.red() - w.red()) <= tolerance && std::abs(c.green() - w.green()) <= tolerance &&
           std::abs(c.blue() - w.blue()) <= tolerance;
}

TEST(GameViews, ListShowsScrollsSelectsSearchesAndOffersItsMenu) {
    static int argc = 1;
    static char name[] = "evil-within-game-views-tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // The app theme is applied before any window exists, so the palette colours checked below are
    // the ones painted.
    qt::apply_app_theme(app);

    test::TempDir dir;
    const auto game = test::game::generate_game(dir.path() / "game", test::game::Flavour::Ptr, 400, 2);
    auto manager = std::make_shared<const evil_within::GameAssetManager>();
    AppDescription description = evil_within::app_description(manager);
    description.settings.output_directory = (dir.path() / "out").string();
    description.columns.back().width = 1200;  // wider than the window: the list scrolls sideways
    const WindowId main_id = next_window_id(), splash_id = next_window_id();
    qt::QtRuntime runtime(make_app_state(std::move(description), main_id, splash_id,
                                         AppServices{std::make_shared<PoolJobRunner>(), std::make_shared<NoShell>(),
                                                     std::make_shared<MemoryStorage>()}));
    runtime.start(Task::batch({Task{Task::OpenWindow{main_id, main_window_settings()}},
                               Task{Task::OpenWindow{splash_id, splash_window_settings()}}}));
    const AppDescription& d = runtime.state().description;
    ASSERT_TRUE(pump_until([&] { return runtime.window(main_id) != nullptr; }, 10s));
    runtime.publish(Message{Message::Splash{SplashMessage{SplashMessage::Continue{}}}});
    // The cast fails, and the next assertion stops the test, if the runtime opened some other
    // widget type.
    auto* window = dynamic_cast<qt::MainWindow*>(runtime.window(main_id));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pump_until([&] { return window->isVisible(); }, 10s));
    views::MainWindowView& view = window->view();
    views::AssetListView& list = view.main_page().asset_list();
    EXPECT_EQ(list.body_page(), 1);  // nothing loaded yet

    runtime.publish(Message{Message::LoadFiles{game.files}});
    // Page 2 of the list body is the filled list; page 1 was the empty state checked above.
    ASSERT_TRUE(pump_until([&] { return !d.loading && d.last_request && list.body_page() == 2; }, 120s));
    const size_t listed = manager->visible_count();
    ASSERT_GT(listed, 40u);
    views::AssetRowsArea& rows = list.rows();
    QImage image = picture(*window, "game_list_loaded");
    EXPECT_EQ(view.main_page().status().text().toStdString(), std::to_string(listed) + " assets loaded");
    // The type cell is drawn in the kind's colour of the first row.
    const AssetRow first = manager->asset_row(0);
    ASSERT_TRUE(first[1].colour.has_value());
    // Viewport origin in window coordinates, because the grabbed image is of the whole window.
    const QPoint cell = rows.viewport()->mapTo(window, QPoint(0, 0));
    int coloured = 0;
    // Scans a band from 358 to 463 pixels across and 4 to 23 pixels down from the viewport origin,
    // counting pixels near the kind's colour with a loose tolerance of 40 to allow for
    // anti-aliased text.
    for (int x = cell.x() + 354 + 4; x < cell.x() + 354 + 110; ++x)
        for (int y = cell.y() + 4; y < cell.y() + 24; ++y)
            if (close_to(image.pixelColor(x, y), *first[1].colour, 40)) ++coloured;
    // More than five matching pixels shows the colour was actually drawn there, not merely hit by
    // chance.
    EXPECT_GT(coloured, 5);

    // Scrolling to the end moves the rendered window to the last rows.
    rows.verticalScrollBar()->setValue(rows.verticalScrollBar()->maximum());
    // Scrolled to the bottom, the rendered window reaches the last listed row.
    ASSERT_TRUE(pump_until([&] { return d.window_rows == listed; }, 10s));
    // The window keeps at least 50 rows. With a 600-pixel viewport, 600/28+1 = 22, so max gives 50
    // and the offset is listed - 50.
    EXPECT_EQ(d.list_offset, listed - std::max<uint64_t>(50, rows.viewport()->height() / 28 + 1));

    // A click on the second row in view selects it.
    rows.verticalScrollBar()->setValue(0);
    // At y = 38 the click falls inside the second 28-pixel row, so the expected selection is row
    // 1.
    const QPointF at(60, 28 + 10);
    QMouseEvent press(QEvent::MouseButtonPress, at, rows.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(rows.viewport(), &press);
    ASSERT_TRUE(pump_until([&] { return d.selection == std::set<uint64_t>{1}; }, 10s));
    image = picture(*window, "game_list_selected");
    const QPoint selected = rows.viewport()->mapTo(window, QPoint(300, 28 + 14));
    // A pixel inside the selected row must be the accent colour within the default tolerance of 2.
    EXPECT_TRUE(close_to(image.pixelColor(selected), palette::accent));
    // Export Selected is enabled only once a row is selected.
    EXPECT_TRUE(view.main_page().export_selected().isEnabled());

    // Keys pressed on the list reach the window: Arrow Down selects the next row.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // The key is sent to the rows area itself, not its viewport. The selection moves from row 1 to
    // row 2.
    QApplication::sendEvent(&rows, &down);
    ASSERT_TRUE(pump_until([&] { return d.selection == std::set<uint64_t>{2}; }, 10s));

    // The right button's press and release open the row's menu.
    QMouseEvent right_press(QEvent::MouseButtonPress, at, rows.viewport()->mapToGlobal(at), Qt::RightButton,
                            Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(rows.viewport(), &right_press);
    QMouseEvent right_release(QEvent::MouseButtonRelease, at, rows.viewport()->mapToGlobal(at), Qt::RightButton,
                              Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(rows.viewport(), &right_release);
    // The context menu is created as a child of the rows area, which is how it is found here.
    QMenu* menu = rows.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // The fifth action holds a submenu with one entry per column header.
    ASSERT_EQ(menu->actions().size(), 5);
    QMenu* copy = menu->actions()[4]->menu();
    ASSERT_NE(copy, nullptr);
    QStringList headers;
    for (QAction* action : copy->actions()) headers << action->text();
    EXPECT_EQ(headers, (QStringList{"Name", "Type", "Status", "Info"}));
    // Closed so the open menu does not take the keyboard and mouse events that follow.
    menu->close();

    // Scrolled to the right, the Name column is out of view until a search
    // brings the list back to its left edge.
    rows.horizontalScrollBar()->setValue(rows.horizontalScrollBar()->maximum());
    // Possible only because the last column was widened to 1200 pixels.
    ASSERT_GT(rows.horizontalScrollBar()->value(), 0);

    // A search narrows the list and the status line says so.
    const std::string term = first[0].text.substr(0, 3);
    QLineEdit& search = view.search_box();
    search.setText(QString::fromStdString(term));
    // setText does not emit textEdited, which Qt sends only for user edits, so the signal is
    // emitted by hand to reach the app.
    Q_EMIT search.textEdited(search.text());
    // These waits follow the order of the update: first the state takes the term, then the status
    // line changes, then the list scrolls back to its left edge.
    ASSERT_TRUE(pump_until([&] { return runtime.state().search_text == term; }, 10s));
    ASSERT_TRUE(pump_until([&] { return view.main_page().status().text().startsWith("Showing"); }, 10s));
    ASSERT_TRUE(pump_until([&] { return rows.horizontalScrollBar()->value() == 0; }, 10s));
    picture(*window, "game_list_searched");
    // After a search, the status line gives both the visible count and the loaded count.
    EXPECT_EQ(view.main_page().status().text().toStdString(),
              "Showing " + std::to_string(manager->visible_count()) + " assets out of " + std::to_string(listed) +
                  " loaded");
    runtime.shut_down();
}

}  // namespace
