/*
 * Builds the window's widgets, namely the header bar, the about, settings and main pages, and the
 * splash, and refreshes them from the app state in their sync methods. Widgets change no state
 * themselves: each click or edit is published as a message, and a later sync writes the outcome
 * back. main_page_controls derives every shown, enabled and text choice of the main page from the
 * state, so MainPage::sync only applies them. MainWindowView::sync picks the page from about_open
 * and settings_open and passes the state down. Texts are replaced only when they differ.
 */
#include "kelvor/app/views/main_view.hpp"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "kelvor/app/views/asset_list_view.hpp"
#include "kelvor/app/views/palette.hpp"
#include "kelvor/app/views/settings_page.hpp"

namespace kelvor::views {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The label has no parent until a layout adopts it. Bold labels also switch to a sans-serif
// family.
QLabel* text_label(const QString& text, int pixel_size, const Rgba& colour, bool bold = false) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;%3")
                             .arg(pixel_size)
                             .arg(palette::css(colour))
                             .arg(bold ? QStringLiteral(" font-weight: bold; font-family: sans-serif;") : QString()));
    return label;
}

QPushButton* padded_button(const QString& text, int vertical, int horizontal) {
    auto* b = new QPushButton(text);
    b->setStyleSheet(QStringLiteral("padding: %1px %2px;").arg(vertical).arg(horizontal));
    return b;
}

// A sync that brings the same text leaves the label alone.
void set_text_if_changed(QLabel& label, const QString& text) {
    if (label.text() != text) label.setText(text);
}

constexpr const char* kDisclaimer =
    "This software is provided \"as-is\" and without warranty of any kind. Use at your own risk.";

}  // namespace

// Loading or exporting makes the app busy, and being busy disables search, loading and export. The
// search button shows only when total_count reaches kSearchOnSubmitCount. With search text, 12
// visible of 300 loaded read "Showing 12 assets out of 300 loaded". Once a cancel is under way the
// button is disabled and reads "Canceling...".
MainPageControls main_page_controls(const AppState& state) {
    const AppDescription& d = state.description;
    const AssetManager* m = d.asset_manager.get();
    const bool busy = d.loading || d.exporting;
    const bool has_text = !state.search_text.empty();
    MainPageControls c;
    c.search_enabled = !busy;
    c.search_button_shown = m && m->total_count() >= kSearchOnSubmitCount;
    c.search_button_enabled = has_text && !busy;
    c.clear_enabled = has_text && !busy;
    c.load_game_shown = m && m->supports_running_game();
    c.load_game_enabled = !busy;
    c.load_file_shown = m && m->supports_files();
    c.load_file_enabled = !busy;
    c.export_selected_enabled = !d.selection.empty() && !busy;
    c.export_all_enabled = m && !m->is_empty() && !busy;
    c.cancel_shown = d.exporting;
    c.cancel_enabled = d.exporting && !d.cancelling;
    c.cancel_text = d.cancelling ? "Canceling..." : "Cancel";
    if (d.loading)
        c.status_text = "Loading...";
    else if (has_text)
        c.status_text = "Showing " + std::to_string(m ? m->visible_count() : 0) + " assets out of " +
                        std::to_string(m ? m->total_count() : 0) + " loaded";
    else
        c.status_text = std::to_string(m ? m->visible_count() : 0) + " assets loaded";
    c.progress = d.progress;
    return c;
}

// --- Header bar ----------------------------------------------------------------------

HeaderBar::HeaderBar(Publish publish, Clock clock, QWidget* parent) : QWidget(parent), publish_(std::move(publish)) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(8, 0, 8, 0);
    auto* bar = new QWidget(this);
    palette::set_look(*bar, palette::look::kHeaderBar);
    outer->addWidget(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(0);

    auto* donate = padded_button(QStringLiteral("Donate"), 5, 10);
    connect(donate, &QPushButton::clicked, this, [this] { publish_(to_message(HeaderMessage::Donate{})); });
    row->addWidget(donate, 0, Qt::AlignVCenter);

    auto* title = new QWidget(bar);
    auto* title_row = new QHBoxLayout(title);
    title_row->setContentsMargins(0, 0, 0, 0);
    title_row->setSpacing(4);
    title_row->addStretch(1);
    name_ = text_label(QString(), 32, palette::white, true);
    title_row->addWidget(name_, 0, Qt::AlignVCenter);
    title_row->addWidget(text_label(QStringLiteral("by"), 12, palette::white), 0, Qt::AlignVCenter);
    organisation_ = text_label(QString(), 14, palette::pink);
    title_row->addWidget(organisation_, 0, Qt::AlignVCenter);
    title_row->addStretch(1);
    row->addWidget(title, 1);

    auto* group = new QWidget(bar);
    palette::set_look(*group, palette::look::kTabGroup);
    auto* group_row = new QHBoxLayout(group);
    group_row->setContentsMargins(2, 2, 2, 2);
    group_row->setSpacing(0);
    about_ = new QPushButton(QStringLiteral("About"), group);
    palette::set_look(*about_, palette::look::kHeaderTab);
    connect(about_, &QPushButton::clicked, this, [this] { publish_(to_message(HeaderMessage::ToggleAbout{})); });
    auto* separator = new QWidget(group);
    palette::set_look(*separator, palette::look::kTabSeparator);
    separator->setFixedSize(1, 20);
    settings_ = new QPushButton(QStringLiteral("Settings"), group);
    palette::set_look(*settings_, palette::look::kHeaderTab);
    connect(settings_, &QPushButton::clicked, this, [this] { publish_(to_message(HeaderMessage::ToggleSettings{})); });
    group_row->addWidget(about_, 0, Qt::AlignVCenter);
    group_row->addWidget(separator, 0, Qt::AlignVCenter);
    group_row->addWidget(settings_, 0, Qt::AlignVCenter);
    row->addWidget(group, 0, Qt::AlignVCenter);

    icon_area_ = new QWidget(bar);
    auto* icon_row = new QHBoxLayout(icon_area_);
    icon_row->setContentsMargins(4, 0, 0, 0);
    icon_row->setSpacing(0);
    auto* border = new GradientBorder(8.0f, 2.0f, std::move(clock), icon_area_);
    icon_ = new QLabel(border);
    icon_->setGeometry(2, 2, 32, 32);
    icon_->setAlignment(Qt::AlignCenter);
    icon_row->addWidget(border);
    icon_area_->hide();
    row->addWidget(icon_area_, 0, Qt::AlignVCenter);
}

// The icon is redrawn only when it is a different object from the one last shown, and only if its
// buffer holds width*height*4 bytes; a 16 by 16 icon needs 1024. The wrapping QImage does not copy
// the buffer, but the scaled copy is made before returning.
void HeaderBar::sync(const AppState& state) {
    const AppDescription& d = state.description;
    set_text_if_changed(*name_, qs(d.name));
    set_text_if_changed(*organisation_, qs(d.organisation));
    palette::set_selected(*about_, state.about_open);
    palette::set_selected(*settings_, state.settings_open);
    const RgbaIcon* icon = state.header_icon ? &*state.header_icon : nullptr;
    icon_area_->setVisible(icon != nullptr);
    if (icon && icon != shown_icon_ && icon->width > 0 && icon->rgba.size() >= size_t{icon->width} * icon->height * 4) {
        const QImage image(icon->rgba.data(), static_cast<int>(icon->width), static_cast<int>(icon->height),
                           static_cast<qsizetype>(icon->width) * 4, QImage::Format_RGBA8888);
        icon_->setPixmap(QPixmap::fromImage(image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    shown_icon_ = icon;
}

// --- About page ------------------------------------------------------------------------

AboutPage::AboutPage(QWidget* parent) : QWidget(parent) {
    // The disclaimer is shared with the splash; the legal line is filled in by sync.
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->addStretch(1);
    auto add = [&](QWidget* w) { column->addWidget(w, 0, Qt::AlignHCenter); };
    add(text_label(QStringLiteral("Thank you for using my tools, built for the community of artists and modders."), 20,
                   palette::amber));
    column->addSpacing(20);
    add(text_label(QStringLiteral("Please report all bugs or crashes to me on twitter/discord @Brennic."), 18,
                   palette::secondary_grey));
    column->addSpacing(20);
    add(text_label(QString::fromUtf8(kDisclaimer), 16, palette::muted_grey));
    legal_ = text_label(QString(), 16, palette::muted_grey);
    add(legal_);
    column->addStretch(1);
}

std::string about_legal_line(const std::string& name, const std::string& notice) {
    // The line names the program once: a notice that already starts with
    // the name (it also stands alone on the splash) is shown as it is.
    if (notice.compare(0, name.size(), name) == 0) return notice;
    // With name "Tool", the notice "Tool is free" is kept as is and "is free" becomes "Tool is
    // free". An empty name compares equal, so the notice is returned unchanged.
    return name + " " + notice;
}

void AboutPage::sync(const AppState& state) {
    const AppDescription& d = state.description;
    set_text_if_changed(*legal_, qs(about_legal_line(d.name, d.legal_notice)));
}

// --- Main page ---------------------------------------------------------------------------

MainPage::MainPage(Publish publish, Clock clock, QWidget* parent) : QWidget(parent), publish_(std::move(publish)) {
    // The list and an initially hidden preview slot share the body equally. The progress box
    // overlays a label on the bar.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* search_row = new QHBoxLayout;
    search_row->setContentsMargins(8, 8, 8, 8);
    search_row->setSpacing(4);
    search_ = new QLineEdit(this);
    search_->setFixedWidth(350);
    search_->setPlaceholderText(QStringLiteral("Search for assets..."));
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires only for user edits, not for setText, so the text written back by sync
        // does not publish Input again.
        if (!busy_) publish_(to_message(SearchMessage::Input{text.toStdString()}));
    });
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        // Return submits only non-empty text; the button's own enabled state covers the same rule.
        if (!busy_ && !search_->text().isEmpty()) publish_(to_message(SearchMessage::Submit{}));
    });
    search_row->addWidget(search_);
    search_button_ = padded_button(QStringLiteral("Search"), 5, 10);
    connect(search_button_, &QPushButton::clicked, this, [this] { publish_(to_message(SearchMessage::Submit{})); });
    search_row->addWidget(search_button_);
    clear_ = padded_button(QStringLiteral("Clear"), 5, 10);
    connect(clear_, &QPushButton::clicked, this, [this] { publish_(to_message(SearchMessage::Clear{})); });
    search_row->addWidget(clear_);
    status_ = text_label(QString(), 16, palette::secondary_grey);
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    search_row->addWidget(status_, 1);
    column->addLayout(search_row);

    body_ = new QWidget(this);
    auto* body_row = new QHBoxLayout(body_);
    body_row->setContentsMargins(8, 0, 8, 0);
    body_row->setSpacing(4);
    list_ = new AssetListView(publish_, std::move(clock), body_);
    body_row->addWidget(list_, 1);
    preview_slot_ = new QWidget(body_);
    auto* slot_layout = new QVBoxLayout(preview_slot_);
    slot_layout->setContentsMargins(0, 0, 0, 0);
    preview_slot_->hide();
    body_row->addWidget(preview_slot_, 1);
    column->addWidget(body_, 1);

    auto* action_row = new QHBoxLayout;
    action_row->setContentsMargins(8, 10, 8, 10);
    action_row->setSpacing(8);
    // Each action button publishes its MainAction on click.
    auto action = [&](const char* text, MainAction a) {
        QPushButton* b = padded_button(QString::fromUtf8(text), 6, 10);
        connect(b, &QPushButton::clicked, this, [this, a] { publish_(to_message(a)); });
        action_row->addWidget(b);
        return b;
    };
    load_game_ = action("Load Game", MainAction::LoadGame);
    load_file_ = action("Load File", MainAction::LoadFile);
    export_selected_ = action("Export Selected", MainAction::ExportSelected);
    export_all_ = action("Export All", MainAction::ExportAll);
    cancel_ = action("Cancel", MainAction::Cancel);
    action_row->addStretch(1);
    progress_box_ = new QWidget(this);
    progress_box_->setFixedSize(200, 32);
    progress_ = new QProgressBar(progress_box_);
    // The label has the same geometry as the bar and a transparent background, so the percentage
    // is drawn over the bar.
    progress_->setGeometry(0, 0, 200, 32);
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_text_ = new QLabel(progress_box_);
    progress_text_->setGeometry(0, 0, 200, 32);
    progress_text_->setAlignment(Qt::AlignCenter);
    progress_text_->setStyleSheet(QStringLiteral("background: transparent;"));
    action_row->addWidget(progress_box_, 0, Qt::AlignVCenter);
    column->addLayout(action_row);
}

// busy_ mirrors the disabled search field for the two search handlers.
void MainPage::sync(const AppState& state) {
    const MainPageControls c = main_page_controls(state);
    const AppDescription& d = state.description;
    busy_ = !c.search_enabled;
    const QString text = qs(state.search_text);
    // The field is rewritten only when the state differs, so the text being typed is not reset.
    if (search_->text() != text) search_->setText(text);
    search_->setEnabled(c.search_enabled);
    search_button_->setVisible(c.search_button_shown);
    search_button_->setEnabled(c.search_button_enabled);
    clear_->setEnabled(c.clear_enabled);
    set_text_if_changed(*status_, qs(c.status_text));

    const bool has_preview = state.body.preview.has_value();
    // With the list the body is padded at the sides only, without it all round.
    list_->setVisible(true);
    list_->sync(d, state.body.list);
    preview_slot_->setVisible(has_preview);

    load_game_->setVisible(c.load_game_shown);
    load_game_->setEnabled(c.load_game_enabled);
    load_file_->setVisible(c.load_file_shown);
    load_file_->setEnabled(c.load_file_enabled);
    export_selected_->setEnabled(c.export_selected_enabled);
    export_all_->setEnabled(c.export_all_enabled);
    cancel_->setVisible(c.cancel_shown);
    cancel_->setEnabled(c.cancel_enabled);
    if (cancel_->text() != qs(c.cancel_text)) cancel_->setText(qs(c.cancel_text));
    // The progress box is visible only while an export runs, like the cancel button.
    progress_box_->setVisible(c.cancel_shown);
    // The bar is capped at 100 while the label shows the raw value, so 130 fills the bar and reads
    // "130%".
    progress_->setValue(static_cast<int>(std::min<uint32_t>(c.progress, 100)));
    set_text_if_changed(*progress_text_, QStringLiteral("%1%").arg(c.progress));
}

// --- Main window -----------------------------------------------------------------------------

MainWindowView::MainWindowView(Publish publish, Clock clock, QWidget* parent) : QWidget(parent) {
    palette::set_look(*this, palette::look::kWindowBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new HeaderBar(publish, clock, this);
    column->addWidget(header_);
    pages_ = new QStackedWidget(this);
    about_ = new AboutPage(pages_);
    settings_ = new SettingsPage(publish, pages_);
    main_ = new MainPage(publish, clock, pages_);
    pages_->addWidget(about_);
    pages_->addWidget(settings_);
    pages_->addWidget(main_);
    pages_->setCurrentIndex(2);
    column->addWidget(pages_, 1);
}

int MainWindowView::shown_page() const { return pages_->currentIndex(); }

void MainWindowView::sync(const AppState& state) {
    // The search field's id is kept from the state.
    search_input_id_ = state.search_input_id;
    header_->sync(state);
    // About takes precedence over settings. Each of these two pages is synced only while it is
    // shown.
    const int page = state.about_open ? 0 : state.settings_open ? 1 : 2;
    if (pages_->currentIndex() != page) pages_->setCurrentIndex(page);
    if (page == 0) about_->sync(state);
    if (page == 1) settings_->sync(state.description, state.settings_page);
    // The main page keeps its list in step even while hidden, so it is
    // current when it shows again.
    main_->sync(state);
}

// --- Splash -------------------------------------------------------------------------------------

SplashView::SplashView(Publish publish, Clock clock, QWidget* parent) : QWidget(parent) {
    palette::set_look(*this, palette::look::kSplashFrame);
    auto* frame = new QHBoxLayout(this);
    frame->setContentsMargins(1, 1, 1, 1);
    frame->setSpacing(0);

    auto* text_column = new QWidget(this);
    palette::set_look(*text_column, palette::look::kSplashColumn);
    auto* column = new QVBoxLayout(text_column);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(0);
    column->addSpacing(20);
    name_ = text_label(QString(), 32, palette::white, true);
    column->addWidget(name_);
    description_ = text_label(QString(), 16, palette::white);
    description_->setWordWrap(true);
    column->addWidget(description_);
    column->addSpacing(42);
    version_ = text_label(QString(), 16, palette::white);
    column->addWidget(version_);
    auto* maker = new QHBoxLayout;
    maker->setSpacing(4);
    maker->addWidget(text_label(QStringLiteral("Developed by:"), 16, palette::white));
    organisation_ = text_label(QString(), 16, palette::pink);
    maker->addWidget(organisation_);
    maker->addStretch(1);
    column->addLayout(maker);
    website_ = new QPushButton(text_column);
    palette::set_look(*website_, palette::look::kLink);
    website_->setCursor(Qt::PointingHandCursor);
    // publish is copied into this handler before it is moved into the animation below; swapping
    // the order would leave the handler with an empty callback.
    connect(website_, &QPushButton::clicked, this, [publish] {
        publish(Message{Message::Splash{SplashMessage{SplashMessage::OpenWebsite{}}}});
    });
    column->addWidget(website_, 0, Qt::AlignLeft);
    column->addStretch(1);
    auto* disclaimer = text_label(QString::fromUtf8(kDisclaimer), 14, palette::muted_grey);
    disclaimer->setWordWrap(true);
    column->addWidget(disclaimer);
    column->addSpacing(10);
    legal_ = text_label(QString(), 16, palette::white);
    legal_->setWordWrap(true);
    column->addWidget(legal_);
    column->addSpacing(20);
    frame->addWidget(text_column, 1);

    animation_ = new SplashAnimation(std::move(publish), std::move(clock), this);
    frame->addWidget(animation_, 2);
}

// Unlike the about page, the splash shows the legal notice as given, and it prefixes the version
// with "Version ".
void SplashView::sync(const AppState& state) {
    const AppDescription& d = state.description;
    set_text_if_changed(*name_, qs(d.name));
    set_text_if_changed(*description_, qs(d.description));
    set_text_if_changed(*version_, qs("Version " + d.version));
    set_text_if_changed(*organisation_, qs(d.organisation));
    if (website_->text() != qs(d.website)) website_->setText(qs(d.website));
    set_text_if_changed(*legal_, qs(d.legal_notice));
}

}  // namespace kelvor::views
