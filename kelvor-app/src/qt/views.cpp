#include "kelvor/app/qt/views.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/qt/icons.hpp"
#include "kelvor/app/qt/theme.hpp"
#include "kelvor/app/update.hpp"

namespace kelvor::qt {

namespace {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr int kRow = static_cast<int>(kAssetRowHeight);

QPushButton* icon_button(char32_t glyph, const QString& tip, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setIcon(glyph_icon(glyph, Qt::white, 32));
    button->setToolTip(tip);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPushButton* text_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QString preview_text(const PreviewState& pane) {
    if (!pane.has_result) return QStringLiteral("Loading preview...");
    if (!pane.asset) return QStringLiteral("The asset could not be previewed.");
    const PreviewAsset& asset = *pane.asset;
    const QString name = qtext(asset.name());
    switch (asset.value.index()) {
        case 0: return QStringLiteral("This asset has no preview.");
        case 1: return QStringLiteral("The asset could not be previewed.");
        case 2: {
            const auto* raw = asset.get_if<PreviewAsset::RawFile>();
            return QStringLiteral("%1\n%2 bytes").arg(name).arg(static_cast<qulonglong>(raw->bytes.size()));
        }
        case 3: return QStringLiteral("Image: %1").arg(name);
        case 4: return QStringLiteral("Model: %1").arg(name);
        case 5: return QStringLiteral("Material: %1").arg(name);
        case 6: return QStringLiteral("Sound: %1").arg(name);
        default: return name;
    }
}

}  // namespace

// --- Asset list ------------------------------------------------------------------

AssetListView::AssetListView(MessageSink& sink, QWidget* parent) : QAbstractScrollArea(parent), sink_(sink) {
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kRow);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) {
        report_viewport();
        viewport()->update();
    });
}

void AssetListView::sync(const AppState& state) {
    state_ = &state;
    scrollable_ = state.body.list.scrollable;
    const uint64_t rows = state.description.asset_manager->visible_count();
    if (rows != rows_) {
        rows_ = rows;
        update_range();
    }
    viewport()->update();
}

void AssetListView::update_range() {
    const double content = static_cast<double>(rows_) * kRow;
    const double range = std::max(0.0, content - viewport()->height());
    verticalScrollBar()->setRange(0, static_cast<int>(std::min(range, 2147483000.0)));
    verticalScrollBar()->setPageStep(viewport()->height());
}

void AssetListView::report_viewport() {
    const Viewport viewport{false, static_cast<float>(verticalScrollBar()->value()),
                            static_cast<float>(rows_) * kAssetRowHeight, static_cast<float>(this->viewport()->height())};
    sink_.publish(to_message(AssetListMessage::Scrolled{viewport}));
}

void AssetListView::scroll_to(float y) { verticalScrollBar()->setValue(static_cast<int>(std::lround(y))); }

void AssetListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_range();
    report_viewport();
}

std::optional<uint64_t> AssetListView::row_at(int y) const {
    const int64_t pixel = static_cast<int64_t>(verticalScrollBar()->value()) + y;
    if (pixel < 0) return std::nullopt;
    const auto row = static_cast<uint64_t>(pixel / kRow);
    if (row >= rows_) return std::nullopt;
    return row;
}

void AssetListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(0x16, 0x16, 0x16));
    if (!state_) return;
    const AppDescription& d = state_->description;
    const int top = verticalScrollBar()->value();
    const uint64_t first = static_cast<uint64_t>(top / kRow);
    const uint64_t end = std::min<uint64_t>(rows_, first + static_cast<uint64_t>(viewport()->height() / kRow) + 2);
    const QColor selected = to_qcolor(app_theme().primary);
    for (uint64_t row = first; row < end; ++row) {
        const int y = static_cast<int>(static_cast<int64_t>(row) * kRow - top);
        const QRect line(0, y, viewport()->width(), kRow);
        if (d.selection.count(row)) painter.fillRect(line, selected.darker(160));
        else if (row % 2) painter.fillRect(line, QColor(0x1b, 0x1b, 0x1b));
        const AssetRow cells = d.asset_manager->asset_row(row);
        int x = 8;
        for (size_t c = 0; c < cells.size() && c < d.columns.size(); ++c) {
            const int width = static_cast<int>(d.columns[c].width);
            QColor colour = Qt::white;
            if (cells[c].colour) colour = to_qcolor(*cells[c].colour);
            else if (d.columns[c].text_color) colour = to_qcolor(*d.columns[c].text_color);
            painter.setPen(colour);
            const QRect cell(x, y, width - 12, kRow);
            painter.drawText(cell, Qt::AlignVCenter | Qt::AlignLeft,
                             painter.fontMetrics().elidedText(qtext(cells[c].text), Qt::ElideRight, cell.width()));
            x += width;
        }
    }
}

void AssetListView::mousePressEvent(QMouseEvent* event) {
    if (auto row = row_at(event->position().toPoint().y())) {
        if (event->button() == Qt::LeftButton ||
            (event->button() == Qt::RightButton && state_ && !state_->description.selection.count(*row)))
            sink_.publish(to_message(AssetListMessage::RowPressed{*row}));
    }
}

void AssetListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (auto row = row_at(event->position().toPoint().y()))
        sink_.publish(to_message(AssetListMessage::RowDoubleClicked{*row}));
}

void AssetListView::contextMenuEvent(QContextMenuEvent* event) {
    auto row = row_at(event->pos().y());
    if (!row || !state_) return;
    const AppDescription& d = state_->description;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const uint64_t r = *row;
    QAction* export_action = menu->addAction(QStringLiteral("Export"));
    export_action->setEnabled(!d.exporting);
    connect(export_action, &QAction::triggered, this, [this, r] { sink_.publish(Message{Message::ExportAsset{r}}); });
    QMenu* preview = menu->addMenu(QStringLiteral("Preview"));
    connect(preview->addAction(QStringLiteral("Asset")), &QAction::triggered, this,
            [this, r] { sink_.publish(Message{Message::PreviewRow{r, false}}); });
    connect(preview->addAction(QStringLiteral("Asset (Raw)")), &QAction::triggered, this,
            [this, r] { sink_.publish(Message{Message::PreviewRow{r, true}}); });
    QMenu* copy = menu->addMenu(QStringLiteral("Copy"));
    for (size_t c = 0; c < d.columns.size(); ++c)
        connect(copy->addAction(qtext(d.columns[c].header)), &QAction::triggered, this,
                [this, r, c] { sink_.publish(Message{Message::CopyCell{r, c}}); });
    // Opened without a nested event loop.
    menu->popup(event->globalPos());
}

// --- Column headers ------------------------------------------------------------

ColumnHeaderView::ColumnHeaderView(MessageSink& sink, QWidget* parent) : QWidget(parent), sink_(sink) {
    setFixedHeight(kRow);
}

void ColumnHeaderView::sync(const AppState& state) {
    if (columns_ != state.description.columns) {
        columns_ = state.description.columns;
        update();
    }
}

void ColumnHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    int x = 8;
    for (const AssetColumn& column : columns_) {
        const int width = static_cast<int>(column.width);
        painter.drawText(QRect(x, 0, width - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, qtext(column.header));
        x += width;
    }
}

void ColumnHeaderView::mousePressEvent(QMouseEvent* event) {
    int x = 8;
    const int px = event->position().toPoint().x();
    for (size_t c = 0; c < columns_.size(); ++c) {
        const int width = static_cast<int>(columns_[c].width);
        if (px >= x && px < x + width) {
            sink_.publish(to_message(AssetListMessage::HeaderPressed{c}));
            return;
        }
        x += width;
    }
}

// --- Preview pane ----------------------------------------------------------------

PreviewPaneView::PreviewPaneView(MessageSink& sink, bool separate_window, QWidget* parent)
    : QWidget(parent), sink_(sink) {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    bar->addWidget(new QLabel(QStringLiteral("Preview"), this));
    bar->addStretch();
    if (!separate_window) {
        detach_ = text_button(QStringLiteral("Detach"), this);
        close_ = text_button(QStringLiteral("Close"), this);
        bar->addWidget(detach_);
        bar->addWidget(close_);
        connect(detach_, &QPushButton::clicked, this,
                [this] { sink_.publish(to_message(BodyMessage::DetachPreview{})); });
        connect(close_, &QPushButton::clicked, this,
                [this] { sink_.publish(to_message(BodyMessage::TogglePreview{})); });
    }
    layout->addLayout(bar);
    status_ = new QLabel(this);
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    layout->addWidget(status_, 1);
}

void PreviewPaneView::sync(const AppState&, const BodyState& body) {
    setVisible(body.preview.has_value());
    if (body.preview) status_->setText(preview_text(*body.preview));
}

// --- Main view ---------------------------------------------------------------------

MainView::MainView(MessageSink& sink, QWidget* parent) : QWidget(parent), sink_(sink) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header bar.
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    QPalette header_palette = header->palette();
    header_palette.setColor(QPalette::Window, QColor(0x1a, 0x1a, 0x1a));
    header->setPalette(header_palette);
    auto* header_row = new QHBoxLayout(header);
    header_icon_ = new QLabel(header);
    header_icon_->setFixedSize(32, 32);
    title_ = new QLabel(header);
    auto* donate = text_button(QStringLiteral("Donate"), header);
    about_button_ = icon_button(icon_glyph::kAbout, QStringLiteral("About"), header);
    settings_button_ = icon_button(icon_glyph::kSettings, QStringLiteral("Settings"), header);
    header_row->addWidget(header_icon_);
    header_row->addWidget(title_, 1);
    header_row->addWidget(donate);
    header_row->addWidget(about_button_);
    header_row->addWidget(settings_button_);
    root->addWidget(header);
    connect(donate, &QPushButton::clicked, this, [this] { sink_.publish(to_message(HeaderMessage::Donate{})); });
    connect(about_button_, &QPushButton::clicked, this,
            [this] { sink_.publish(to_message(HeaderMessage::ToggleAbout{})); });
    connect(settings_button_, &QPushButton::clicked, this,
            [this] { sink_.publish(to_message(HeaderMessage::ToggleSettings{})); });

    pages_ = new QStackedWidget(this);
    root->addWidget(pages_, 1);

    // Main page: search row, list with the preview pane, action row.
    main_page_ = new QWidget(pages_);
    auto* main = new QVBoxLayout(main_page_);
    auto* search_row = new QHBoxLayout();
    search_ = new QLineEdit(main_page_);
    search_->setPlaceholderText(QStringLiteral("Search for assets..."));
    // Focused by a click or Ctrl+F only, so the window's shortcuts work at start.
    search_->setFocusPolicy(Qt::ClickFocus);
    search_button_ = text_button(QStringLiteral("Search"), main_page_);
    auto* clear = text_button(QStringLiteral("Clear"), main_page_);
    search_row->addWidget(search_, 1);
    search_row->addWidget(search_button_);
    search_row->addWidget(clear);
    main->addLayout(search_row);
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { sink_.publish(to_message(SearchMessage::Input{text.toStdString()})); });
    connect(search_, &QLineEdit::returnPressed, this, [this] { sink_.publish(to_message(SearchMessage::Submit{})); });
    connect(search_button_, &QPushButton::clicked, this, [this] { sink_.publish(to_message(SearchMessage::Submit{})); });
    connect(clear, &QPushButton::clicked, this, [this] { sink_.publish(to_message(SearchMessage::Clear{})); });

    auto* body = new QHBoxLayout();
    auto* list_column = new QVBoxLayout();
    list_column->setSpacing(0);
    header_ = new ColumnHeaderView(sink_, main_page_);
    list_ = new AssetListView(sink_, main_page_);
    load_last_ = text_button(QStringLiteral("Load Last File"), main_page_);
    list_column->addWidget(header_);
    list_column->addWidget(list_, 1);
    list_column->addWidget(load_last_, 0, Qt::AlignHCenter);
    connect(load_last_, &QPushButton::clicked, this, [this] { sink_.publish(Message{Message::LoadLastFiles{}}); });
    preview_ = new PreviewPaneView(sink_, false, main_page_);
    body->addLayout(list_column, 3);
    body->addWidget(preview_, 2);
    main->addLayout(body, 1);

    auto* actions = new QHBoxLayout();
    load_game_ = text_button(QStringLiteral("Load Game"), main_page_);
    load_file_ = text_button(QStringLiteral("Load File"), main_page_);
    export_selected_ = text_button(QStringLiteral("Export Selected"), main_page_);
    export_all_ = text_button(QStringLiteral("Export All"), main_page_);
    cancel_ = text_button(QStringLiteral("Cancel"), main_page_);
    progress_ = new QProgressBar(main_page_);
    progress_->setRange(0, 100);
    counts_ = new QLabel(main_page_);
    for (QPushButton* button : {load_game_, load_file_, export_selected_, export_all_, cancel_}) actions->addWidget(button);
    actions->addWidget(progress_, 1);
    actions->addWidget(counts_);
    main->addLayout(actions);
    const std::pair<QPushButton*, MainAction> buttons[] = {{load_game_, MainAction::LoadGame},
                                                           {load_file_, MainAction::LoadFile},
                                                           {export_selected_, MainAction::ExportSelected},
                                                           {export_all_, MainAction::ExportAll},
                                                           {cancel_, MainAction::Cancel}};
    for (const auto& [button, action] : buttons)
        connect(button, &QPushButton::clicked, this, [this, action = action] { sink_.publish(to_message(action)); });
    pages_->addWidget(main_page_);

    // About page.
    about_text_ = new QLabel(pages_);
    about_text_->setAlignment(Qt::AlignCenter);
    about_text_->setWordWrap(true);
    pages_->addWidget(about_text_);

    // Settings page: the output folder and the custom scale.
    settings_page_ = new QWidget(pages_);
    auto* settings = new QVBoxLayout(settings_page_);
    output_folder_ = new QLabel(settings_page_);
    auto* folder_row = new QHBoxLayout();
    auto* browse = text_button(QStringLiteral("Browse"), settings_page_);
    auto* open_output = text_button(QStringLiteral("Open"), settings_page_);
    auto* open_config = text_button(QStringLiteral("Open Config Folder"), settings_page_);
    folder_row->addWidget(output_folder_, 1);
    folder_row->addWidget(browse);
    folder_row->addWidget(open_output);
    settings->addLayout(folder_row);
    auto* scale_row = new QHBoxLayout();
    scale_row->addWidget(new QLabel(QStringLiteral("Custom scale"), settings_page_));
    custom_scale_ = new QLineEdit(settings_page_);
    auto* apply_scale = text_button(QStringLiteral("Apply"), settings_page_);
    scale_row->addWidget(custom_scale_, 1);
    scale_row->addWidget(apply_scale);
    settings->addLayout(scale_row);
    auto* reset = text_button(QStringLiteral("Reset Settings"), settings_page_);
    settings->addWidget(open_config);
    settings->addWidget(reset);
    settings->addStretch();
    pages_->addWidget(settings_page_);
    connect(browse, &QPushButton::clicked, this,
            [this] { sink_.publish(to_message(SettingsMessage::BrowseOutputDirectory{})); });
    connect(open_output, &QPushButton::clicked, this,
            [this] { sink_.publish(to_message(SettingsMessage::OpenOutputDirectory{})); });
    connect(open_config, &QPushButton::clicked, this,
            [this] { sink_.publish(to_message(SettingsMessage::OpenConfigFolder{})); });
    connect(custom_scale_, &QLineEdit::textEdited, this, [this](const QString& text) {
        sink_.publish(to_message(SettingsMessage::CustomScaleInput{text.toStdString()}));
    });
    connect(apply_scale, &QPushButton::clicked, this,
            [this] { sink_.publish(to_message(SettingsMessage::ApplyCustomScale{})); });
    connect(reset, &QPushButton::clicked, this,
            [this] { sink_.publish(to_message(SettingsMessage::Changed{default_settings()})); });
}

void MainView::sync(const AppState& state) {
    const AppDescription& d = state.description;
    search_input_id_ = state.search_input_id;
    title_->setText(QStringLiteral("<b>%1</b> by <span style='color:#EC34CA'>%2</span>")
                        .arg(qtext(d.name).toHtmlEscaped(), qtext(d.organisation).toHtmlEscaped()));
    if (state.header_icon && state.header_icon->width > 0 && state.header_icon->height > 0 &&
        state.header_icon->rgba.size() >= size_t(state.header_icon->width) * state.header_icon->height * 4) {
        const RgbaIcon& icon = *state.header_icon;
        QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                     static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
        header_icon_->setPixmap(QPixmap::fromImage(image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        header_icon_->setPixmap(app_window_icon().pixmap(32, 32));
    }

    if (state.about_open) {
        pages_->setCurrentWidget(about_text_);
        about_text_->setText(QStringLiteral("%1 v%2\n%3\n\n%4\n%5")
                                 .arg(qtext(d.name), qtext(d.version), qtext(d.description), qtext(d.legal_notice),
                                      qtext(d.website)));
    } else if (state.settings_open) {
        pages_->setCurrentWidget(settings_page_);
        const std::string folder =
            d.settings.output_directory ? *d.settings.output_directory : default_output_directory().string();
        output_folder_->setText(QStringLiteral("Output folder: ") + qtext(folder));
        const std::optional<std::string> scale = state.settings_page.custom_scale_text
                                                     ? state.settings_page.custom_scale_text
                                                     : custom_scale_text(d.settings.custom_scale);
        const QString scale_text = scale ? qtext(*scale) : QString();
        if (!custom_scale_->hasFocus() && custom_scale_->text() != scale_text) custom_scale_->setText(scale_text);
    } else {
        pages_->setCurrentWidget(main_page_);
    }

    const QString search_text = qtext(state.search_text);
    if (search_->text() != search_text) search_->setText(search_text);
    const auto& manager = *d.asset_manager;
    const bool busy = d.loading || d.exporting;
    search_button_->setVisible(manager.total_count() >= kSearchOnSubmitCount);
    load_game_->setVisible(manager.supports_running_game());
    load_file_->setVisible(manager.supports_files());
    load_game_->setEnabled(!busy);
    load_file_->setEnabled(!busy);
    export_selected_->setEnabled(!busy && !d.selection.empty());
    export_all_->setEnabled(!busy && !manager.is_empty());
    cancel_->setVisible(d.exporting);
    progress_->setValue(static_cast<int>(std::min<uint32_t>(d.progress, 100)));
    progress_->setVisible(d.exporting);
    load_last_->setVisible(manager.is_empty() && !d.loading && d.settings.last_files.has_value());
    counts_->setText(d.loading ? QStringLiteral("Loading...")
                               : QStringLiteral("%1 of %2 assets")
                                     .arg(static_cast<qulonglong>(manager.visible_count()))
                                     .arg(static_cast<qulonglong>(manager.total_count())));
    header_->sync(state);
    list_->sync(state);
    preview_->sync(state, state.body);
}

// --- Splash ---------------------------------------------------------------------------

int SplashView::animation_ms() { return 2500; }

SplashView::SplashView(MessageSink& sink, QWidget* parent) : QWidget(parent), sink_(sink) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(460, 20, 16, 20);
    name_ = new QLabel(this);
    QFont big = name_->font();
    big.setPixelSize(32);
    big.setBold(true);
    name_->setFont(big);
    description_ = new QLabel(this);
    version_ = new QLabel(this);
    maker_ = new QLabel(this);
    website_ = new QPushButton(this);
    website_->setFlat(true);
    website_->setFocusPolicy(Qt::NoFocus);
    website_->setCursor(Qt::PointingHandCursor);
    notice_ = new QLabel(this);
    notice_->setWordWrap(true);
    layout->addWidget(name_);
    layout->addWidget(description_);
    layout->addSpacing(42);
    layout->addWidget(version_);
    layout->addWidget(maker_);
    layout->addWidget(website_, 0, Qt::AlignLeft);
    layout->addStretch();
    layout->addWidget(notice_);
    connect(website_, &QPushButton::clicked, this,
            [this] { sink_.publish(Message{Message::Splash{SplashMessage{SplashMessage::OpenWebsite{}}}}); });

    // The animation: frames until its time is up, then the splash continues.
    frame_timer_ = new QTimer(this);
    frame_timer_->setInterval(16);
    const int total = animation_ms();
    const int frames = std::max(1, total / 16);
    connect(frame_timer_, &QTimer::timeout, this, [this, frames] {
        ++frame_;
        update();
        if (frame_ >= frames && !continued_) {
            continued_ = true;
            frame_timer_->stop();
            sink_.publish(Message{Message::Splash{SplashMessage{SplashMessage::Continue{}}}});
        }
    });
    frame_timer_->start();
}

void SplashView::sync(const AppState& state) {
    const AppDescription& d = state.description;
    name_->setText(qtext(d.name));
    description_->setText(qtext(d.description));
    version_->setText(QStringLiteral("Version ") + qtext(d.version));
    maker_->setText(QStringLiteral("Developed by: <span style='color:#EC34CA'>%1</span>")
                        .arg(qtext(d.organisation).toHtmlEscaped()));
    website_->setText(qtext(d.website));
    notice_->setText(
        QStringLiteral("This software is provided \"as-is\" and without warranty of any kind. Use at your own "
                       "risk.\n\n") +
        qtext(d.legal_notice));
}

void SplashView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0x11, 0x11, 0x11));
    // The artwork side: rings turning around the program's mark.
    const QRectF art(0, 0, 440, height());
    QLinearGradient gradient(art.topLeft(), art.bottomRight());
    gradient.setColorAt(0, QColor(0x27, 0x9B, 0xD4));
    gradient.setColorAt(1, QColor(0x12, 0x66, 0x4F));
    painter.fillRect(art, gradient);
    const QPointF centre = art.center();
    const double turn = frame_ * 0.04;
    for (int ring = 0; ring < 3; ++ring) {
        const double radius = 70 + ring * 35;
        QPen pen(QColor(255, 255, 255, 160 - ring * 40), 6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const int start = static_cast<int>((turn * (ring % 2 ? -1 : 1) * 180 / M_PI + ring * 60) * 16);
        painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2), start, 240 * 16);
    }
    const QIcon icon = app_window_icon();
    icon.paint(&painter, QRect(static_cast<int>(centre.x()) - 48, static_cast<int>(centre.y()) - 48, 96, 96));
}

}  // namespace kelvor::qt
