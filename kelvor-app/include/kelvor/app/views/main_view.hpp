#pragma once
// The main window's view: the header bar over the about page, the settings
// page or the main page (search row, window body, action row); and the
// splash view. Each reads the state in `sync` and publishes user input as
// messages.

#include <QWidget>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/widgets/widgets.hpp"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace kelvor::views {

class AssetListView;
class SettingsPage;

// What the main page's controls show and accept, from the state alone.
struct MainPageControls {
    bool search_enabled = false;
    bool search_button_shown = false;
    bool search_button_enabled = false;
    bool clear_enabled = false;
    bool load_game_shown = false;
    bool load_game_enabled = false;
    bool load_file_shown = false;
    bool load_file_enabled = false;
    bool export_selected_enabled = false;
    bool export_all_enabled = false;
    bool cancel_shown = false;
    bool cancel_enabled = false;
    std::string cancel_text;
    std::string status_text;
    uint32_t progress = 0;
};
MainPageControls main_page_controls(const AppState& state);

class HeaderBar final : public QWidget {
public:
    HeaderBar(Publish publish, Clock clock, QWidget* parent = nullptr);
    void sync(const AppState& state);

    QPushButton& about_tab() { return *about_; }
    QPushButton& settings_tab() { return *settings_; }
    QWidget& icon_area() { return *icon_area_; }

private:
    Publish publish_;
    QLabel* name_;
    QLabel* organisation_;
    QPushButton* about_;
    QPushButton* settings_;
    QWidget* icon_area_;
    QLabel* icon_;
    const RgbaIcon* shown_icon_ = nullptr;
};

// The about page's legal line: the program's name and the legal notice,
// the name written once.
std::string about_legal_line(const std::string& name, const std::string& notice);

class AboutPage final : public QWidget {
public:
    explicit AboutPage(QWidget* parent = nullptr);
    void sync(const AppState& state);

private:
    QLabel* legal_;
};

class MainPage final : public QWidget {
public:
    MainPage(Publish publish, Clock clock, QWidget* parent = nullptr);
    void sync(const AppState& state);

    QLineEdit& search_box() { return *search_; }
    QPushButton& search_button() { return *search_button_; }
    QPushButton& clear_button() { return *clear_; }
    QPushButton& load_game() { return *load_game_; }
    QPushButton& load_file() { return *load_file_; }
    QPushButton& export_selected() { return *export_selected_; }
    QPushButton& export_all() { return *export_all_; }
    QPushButton& cancel() { return *cancel_; }
    QProgressBar& progress() { return *progress_; }
    QLabel& status() { return *status_; }
    AssetListView& asset_list() { return *list_; }
    // Where the window puts the preview pane; shown while the body has one.
    QWidget& preview_slot() { return *preview_slot_; }

private:
    Publish publish_;
    QLineEdit* search_;
    QPushButton* search_button_;
    QPushButton* clear_;
    QLabel* status_;
    QWidget* body_;
    AssetListView* list_;
    QWidget* preview_slot_;
    QPushButton* load_game_;
    QPushButton* load_file_;
    QPushButton* export_selected_;
    QPushButton* export_all_;
    QPushButton* cancel_;
    QWidget* progress_box_;
    QProgressBar* progress_;
    QLabel* progress_text_;
    bool busy_ = false;
};

// The whole main window: header bar over one of the three pages.
class MainWindowView final : public QWidget {
public:
    MainWindowView(Publish publish, Clock clock = steady_clock(), QWidget* parent = nullptr);
    void sync(const AppState& state);

    HeaderBar& header() { return *header_; }
    AboutPage& about() { return *about_; }
    SettingsPage& settings() { return *settings_; }
    MainPage& main_page() { return *main_; }
    // 0 about, 1 settings, 2 main page.
    int shown_page() const;
    QLineEdit& search_box() { return main_page().search_box(); }
    // The id the update uses to focus the search box.
    WidgetId search_input_id() const noexcept { return search_input_id_; }

private:
    WidgetId search_input_id_ = 0;
    HeaderBar* header_;
    QStackedWidget* pages_;
    AboutPage* about_;
    SettingsPage* settings_;
    MainPage* main_;
};

// The splash: a text column beside the turning cube.
class SplashView final : public QWidget {
public:
    SplashView(Publish publish, Clock clock = steady_clock(), QWidget* parent = nullptr);
    void sync(const AppState& state);
    SplashAnimation& animation() { return *animation_; }

private:
    QLabel* name_;
    QLabel* description_;
    QLabel* version_;
    QLabel* organisation_;
    QPushButton* website_;
    QLabel* legal_;
    SplashAnimation* animation_;
};

}  // namespace kelvor::views
