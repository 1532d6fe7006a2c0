#pragma once
// The views of the windows: the main window's header bar and pages with the
// asset list and the embedded preview pane, the splash view and the preview
// pane. Each reads the state in `sync` and turns input into messages.

#include <QAbstractScrollArea>
#include <QWidget>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/qt/message_sink.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;
class QStackedWidget;
class QTimer;

namespace kelvor::qt {

// The asset list: paints only the rows in view (28 pixels each) from the
// asset manager, reports scrolling, clicks, double clicks and its context
// menu as messages.
class AssetListView final : public QAbstractScrollArea {
public:
    explicit AssetListView(MessageSink& sink, QWidget* parent = nullptr);
    void sync(const AppState& state);
    WidgetId scrollable_id() const noexcept { return scrollable_; }
    void scroll_to(float y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::optional<uint64_t> row_at(int y) const;
    void update_range();
    void report_viewport();

    MessageSink& sink_;
    const AppState* state_ = nullptr;
    WidgetId scrollable_ = 0;
    uint64_t rows_ = 0;
};

// The column headers above the asset list.
class ColumnHeaderView final : public QWidget {
public:
    explicit ColumnHeaderView(MessageSink& sink, QWidget* parent = nullptr);
    void sync(const AppState& state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    MessageSink& sink_;
    std::vector<AssetColumn> columns_;
};

// The preview pane of one body.
class PreviewPaneView final : public QWidget {
public:
    PreviewPaneView(MessageSink& sink, bool separate_window, QWidget* parent = nullptr);
    void sync(const AppState& state, const BodyState& body);

private:
    MessageSink& sink_;
    QLabel* status_;
    QPushButton* detach_ = nullptr;
    QPushButton* close_ = nullptr;
};

class MainView final : public QWidget {
public:
    explicit MainView(MessageSink& sink, QWidget* parent = nullptr);
    void sync(const AppState& state);

    QLineEdit& search_box() noexcept { return *search_; }
    AssetListView& asset_list() noexcept { return *list_; }
    WidgetId search_input_id() const noexcept { return search_input_id_; }

private:
    MessageSink& sink_;
    WidgetId search_input_id_ = 0;
    QLabel* title_;
    QLabel* header_icon_;
    QPushButton* about_button_;
    QPushButton* settings_button_;
    QStackedWidget* pages_;
    QWidget* main_page_;
    QLabel* about_text_;
    QWidget* settings_page_;
    QLabel* output_folder_;
    QLineEdit* custom_scale_;
    QLineEdit* search_;
    QPushButton* search_button_;
    QPushButton* load_game_;
    QPushButton* load_file_;
    QPushButton* export_selected_;
    QPushButton* export_all_;
    QPushButton* cancel_;
    QPushButton* load_last_;
    QProgressBar* progress_;
    QLabel* counts_;
    ColumnHeaderView* header_;
    AssetListView* list_;
    PreviewPaneView* preview_;
};

// The splash: the program's name, description, version and maker, the
// website link, and a short animation whose end continues to the main window.
class SplashView final : public QWidget {
public:
    explicit SplashView(MessageSink& sink, QWidget* parent = nullptr);
    void sync(const AppState& state);

    // How long the animation runs before the splash continues.
    static int animation_ms();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MessageSink& sink_;
    QLabel* name_;
    QLabel* description_;
    QLabel* version_;
    QLabel* maker_;
    QPushButton* website_;
    QLabel* notice_;
    QTimer* frame_timer_;
    int frame_ = 0;
    bool continued_ = false;
};

}  // namespace kelvor::qt
