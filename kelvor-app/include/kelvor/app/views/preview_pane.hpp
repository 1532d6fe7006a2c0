#pragma once
// The preview pane's view: the header (main window only), the selected tab's
// content (viewport with its information and controls panels, the read-only
// text, the hex view, the audio bars with play, position and time), the
// information bar and the row of tabs. `sync` sets the widgets from the
// pane's state; every control publishes a message.

#include <QWidget>
#include <array>

#include "kelvor/app/preview_state.hpp"
#include "kelvor/app/widgets/widgets.hpp"

class QLabel;
class QLayout;
class QTextEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace kelvor::views {

class AudioBars;
class HexViewer;
class ViewportWidget;

// The Text tab shows at most kTextTabCap bytes of a text, and stops within
// the first line longer than kTextTabLineCap (one long line takes the editor
// far longer to lay out than the same bytes in short lines); the state keeps
// the text whole, and a last line says how much was left out.
inline constexpr size_t kTextTabCap = size_t(1) << 20;
inline constexpr size_t kTextTabLineCap = size_t(64) << 10;
// The part of a text the Text tab shows: all of it within the caps, else the
// text up to the cut (after a line break near the total cap, else on a UTF-8
// character's start) and a note of the bytes left out.
std::string text_tab_text(std::string_view text);

class PreviewPane final : public QWidget {
public:
    PreviewPane(Publish publish, bool in_main, Clock clock = steady_clock(), QWidget* parent = nullptr);

    // overlay: the setting preview_overlay; pending: a request is in flight.
    void sync(const PreviewState& pane, bool overlay, bool pending);
    // The pane's state is gone: the widgets drop every pointer into it (the
    // viewport, the raw bytes), so nothing shown later can reach it.
    void detach();

    QWidget* header() const noexcept { return header_; }
    QPushButton& pop_out_button() { return *pop_out_; }
    QPushButton& close_button() { return *close_; }
    QPushButton& tab_button(PreviewTab tab) { return *tabs_[size_t(tab)]; }
    ViewportWidget& viewport_widget() { return *viewport_; }
    QTextEdit& text_editor() { return *editor_; }
    HexViewer& hex_viewer() { return *hex_; }
    AudioBars& audio_bars() { return *bars_; }
    QPushButton& play_button() { return *play_; }
    QSlider& slider() { return *slider_; }
    QLabel& time_label() { return *time_; }
    QWidget& info_bar() { return *info_bar_; }
    QLabel& info_name() { return *info_name_; }
    QLabel& info_right() { return *info_right_; }
    QWidget& info_panel() { return *info_panel_; }
    QWidget& controls_panel() { return *controls_panel_; }
    // The layer over the viewport that holds the spinner at its centre,
    // shown while a request is pending.
    QWidget& viewport_spinner_layer() { return *viewport_spinner_; }
    // The rows of the information panel as shown: "label: value" each.
    QStringList info_panel_rows() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The pane's parts, top to bottom: the header (main window only), the
    // content that holds one page per tab, the information bar and the row of
    // tabs; each builder sets the members of its part and returns it.
    QWidget* build_header();
    QWidget* build_content();
    // The pages: the viewport under its information and controls panels, the
    // Text tab's editor, and the audio bars over the play, position and time
    // row (the Binary tab's hex view needs no steps).
    QWidget* build_viewport_page(Clock clock);
    QWidget* build_controls_panel();
    QWidget* build_text_page();
    QWidget* build_audio_page(Clock clock);
    QWidget* build_audio_controls();
    QWidget* build_info_bar();
    QLayout* build_tab_row();
    void sync_info_panel(const PreviewState& pane);
    void sync_audio(const PreviewState& pane, bool pending);

    Publish publish_;
    QWidget* header_ = nullptr;
    QPushButton* pop_out_ = nullptr;
    QPushButton* close_ = nullptr;
    QStackedWidget* pages_;
    ViewportWidget* viewport_;
    QWidget* info_panel_;
    QVBoxLayout* info_rows_;
    QWidget* controls_panel_;
    QWidget* viewport_spinner_;
    QTextEdit* editor_;
    HexViewer* hex_;
    AudioBars* bars_;
    QWidget* audio_spinner_;
    QPushButton* play_;
    QSlider* slider_;
    QLabel* time_;
    QWidget* info_bar_;
    QLabel* info_name_;
    QLabel* info_right_;
    std::array<QPushButton*, 4> tabs_{};
    // What the text and hex views were last filled from.
    uint64_t shown_loads_ = ~0ull;
    const void* shown_pane_ = nullptr;
    std::vector<InfoRow> shown_rows_;
    double slider_scale_ = 100;  // slider units per second
    bool playing_ = false;
};

}  // namespace kelvor::views
