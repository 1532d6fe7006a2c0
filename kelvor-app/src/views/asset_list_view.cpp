/*
 * Draws the asset list as a stacked body that shows one of three things: a spinner while loading,
 * a hint with an optional reload button when nothing is listed, or the scrolling rows under a
 * strip of column titles. AssetListView::sync picks the page and hands the app description and
 * list scroll to the rows area and the header strip, and every user action leaves through the
 * publish callback as a message. The rows area keeps pointers to what it was last synced with, so
 * sync must come before it paints or reports, and those objects must outlive the next sync. The
 * rows' horizontal scroll moves the header strip so the titles stay above their cells. Every part
 * lays out columns as each shown width followed by a 4-pixel gap.
 */
#include "kelvor/app/views/asset_list_view.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "kelvor/app/views/palette.hpp"
#include "kelvor/app/widgets/context_menu.hpp"

namespace kelvor::views {

namespace {

// Columns narrower than kMinColumnWidth are drawn at that minimum here, in the header strip and by
// the grips, so cells, titles and resize handles share one layout.
float shown_width(const AssetColumn& column) { return std::max(column.width, kMinColumnWidth); }

// Only the titles, in column order, are passed to the row context menu.
std::vector<std::string> headers_of(const std::vector<AssetColumn>& columns) {
    std::vector<std::string> headers;
    for (const AssetColumn& c : columns) headers.push_back(c.header);
    return headers;
}

}  // namespace

// A selected row's text is always white; otherwise the cell's own colour wins over the column's,
// and white is the fallback when neither is set.
Rgba cell_text_colour(bool selected, const std::optional<Rgba>& cell, const std::optional<Rgba>& column) {
    if (selected) return palette::white;
    if (cell) return *cell;
    if (column) return *column;
    return palette::white;
}

// Unselected rows alternate by their index in the visible list: row 4 gets panel grey and row 7
// gets row grey.
Rgba row_colour(uint64_t row, bool selected) {
    if (selected) return palette::accent;
    return row % 2 == 0 ? palette::panel_grey : palette::row_grey;
}

// A non-zero total with an empty list means the search filtered everything out. Otherwise the hint
// names only the loading ways the manager supports.
std::string empty_list_text(const AssetManager& m) {
    if (m.total_count() > 0) return "No assets were found. Try adjusting your search term.";
    const bool files = m.supports_files(), game = m.supports_running_game();
    if (files && game) return "Load a running game or supported game file to view and export assets.";
    if (files) return "Load a supported game file to view and export assets.";
    if (game) return "Load a running game to view and export assets.";
    return "No supported loading mechanisms available.";
}

// --- Rows -------------------------------------------------------------------------

AssetRowsArea::AssetRowsArea(Publish publish, QWidget* parent) : QAbstractScrollArea(parent), publish_(std::move(publish)) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // A click takes the focus from the search box, so the window's keys
    // (arrows, pages, shortcuts) apply to the list; the keys pass through.
    setFocusPolicy(Qt::ClickFocus);
    verticalScrollBar()->setSingleStep(kRowHeight);
    horizontalScrollBar()->setSingleStep(20);
}

// The row width is the sum of each shown width plus 4, but never less than the viewport or a
// frozen width held by the list scroll. For example, columns of 100 and 200 give 308, which
// becomes 500 in a 500-pixel viewport. It is 0 before the first sync.
float AssetRowsArea::content_width() const {
    if (!description_ || !list_) return 0;
    float header = 0;
    for (const AssetColumn& c : description_->columns) header += shown_width(c) + 4.0f;
    return std::max({header, static_cast<float>(viewport()->width()), list_->frozen_width.value_or(0.0f)});
}

// Only pointers are kept. While a column is being resized the hover is dropped, so no row lights
// up under the drag.
void AssetRowsArea::sync(const AppDescription& description, const ListScroll& list) {
    description_ = &description;
    list_ = &list;
    scrollable_ = list.scrollable;
    if (list.resizing) hovered_.reset();
    update_ranges();
    viewport()->update();
}

// The scroll bars take int, so the vertical range is clamped. With n visible rows the range is
// n*kRowHeight minus the viewport height, and 0 when the rows fit. One page step is one viewport.
void AssetRowsArea::update_ranges() {
    if (!description_) return;
    const uint64_t visible = description_->asset_manager ? description_->asset_manager->visible_count() : 0;
    const double content_h = static_cast<double>(visible) * kRowHeight;
    const double range_v = std::max(0.0, content_h - viewport()->height());
    verticalScrollBar()->setRange(0, static_cast<int>(std::min(range_v, 2147483647.0)));
    verticalScrollBar()->setPageStep(viewport()->height());
    const int range_h = std::max(0, static_cast<int>(std::ceil(content_width())) - viewport()->width());
    horizontalScrollBar()->setRange(0, range_h);
    horizontalScrollBar()->setPageStep(viewport()->width());
    report_viewport();
}

// Offsets are absolute pixels. A Scrolled message goes out only when the viewport differs from the
// last one sent, so repeated syncs and resizes do not repeat it. The width includes
// kListScrollbarAllowance.
void AssetRowsArea::report_viewport() {
    if (!description_ || !description_->asset_manager) return;
    Viewport v;
    v.relative = false;
    v.offset = static_cast<float>(verticalScrollBar()->value());
    v.content_height = static_cast<float>(description_->asset_manager->visible_count()) * kRowHeight;
    v.height = static_cast<float>(viewport()->height());
    v.width = static_cast<float>(viewport()->width()) + kListScrollbarAllowance;
    v.content_width = content_width();
    if (reported_ && *reported_ == v) return;
    reported_ = v;
    publish_(to_message(AssetListMessage::Scrolled{v}));
}

// Positions are rounded to whole pixels. The horizontal position changes only when one is given.
void AssetRowsArea::scroll_to(float y, std::optional<float> x) {
    verticalScrollBar()->setValue(static_cast<int>(std::lround(y)));
    if (x) horizontalScrollBar()->setValue(static_cast<int>(std::lround(*x)));
}

void AssetRowsArea::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_ranges();
}

// Nothing is shifted by hand: the next paint redraws from the scroll bar values, and the new
// offset is reported.
void AssetRowsArea::scrollContentsBy(int, int) {
    report_viewport();
    viewport()->update();
}

// The scroll value is added in 64 bits before dividing by kRowHeight. Points above the viewport,
// below the last visible row or right of the content width give no row, so a click in an empty
// area selects nothing.
std::optional<uint64_t> AssetRowsArea::row_at(QPoint pos) const {
    if (!description_ || !description_->asset_manager || pos.y() < 0) return std::nullopt;
    const int64_t y = static_cast<int64_t>(pos.y()) + verticalScrollBar()->value();
    const uint64_t row = static_cast<uint64_t>(y / kRowHeight);
    if (row >= description_->asset_manager->visible_count()) return std::nullopt;
    if (pos.x() + horizontalScrollBar()->value() >= content_width()) return std::nullopt;
    return row;
}

// A row's rounded rectangle (radius 4, 1-pixel border) from a small cached
// picture of its ends and its middle column: drawing the antialiased shape
// across the whole width on every paint costs several times the rest.
void AssetRowsArea::draw_row_shape(QPainter& p, QRect rect, QColor fill, QColor border) {
    constexpr int kEnd = 8;
    // Shapes are cached by colour pair, with fill in the high 32 bits and border in the low 32, so
    // each pair is rendered once.
    const quint64 key = (static_cast<quint64>(fill.rgba()) << 32) | border.rgba();
    auto it = row_shapes_.find(key);
    if (it == row_shapes_.end()) {
        // The picture is 17 pixels wide: an 8-pixel left end, one middle column and an 8-pixel
        // right end.
        QPixmap shape(2 * kEnd + 1, kRowHeight);
        shape.fill(Qt::transparent);
        QPainter sp(&shape);
        sp.setRenderHint(QPainter::Antialiasing, true);
        sp.setPen(QPen(border, 1.0));
        sp.setBrush(fill);
        // The half-pixel inset puts the 1-pixel pen on pixel centres so the border stays sharp.
        sp.drawRoundedRect(QRectF(0.5, 0.5, shape.width() - 1.0, kRowHeight - 1.0), 4, 4);
        sp.end();
        it = row_shapes_.emplace(key, std::move(shape)).first;
    }
    const QPixmap& shape = it->second;
    // A rectangle narrower than both ends together gets the whole picture stretched into it.
    if (rect.width() < 2 * kEnd + 1) {
        p.drawPixmap(rect, shape);
        return;
    }
    p.drawPixmap(rect.left(), rect.top(), shape, 0, 0, kEnd, kRowHeight);
    p.drawPixmap(QRect(rect.left() + kEnd, rect.top(), rect.width() - 2 * kEnd, kRowHeight), shape,
                 QRect(kEnd, 0, 1, kRowHeight));
    // QRect::right() is left + width - 1, hence the +1 when placing the 8-pixel right end.
    p.drawPixmap(rect.right() + 1 - kEnd, rect.top(), shape, kEnd + 1, 0, kEnd, kRowHeight);
}

// rows_asked_ counts the rows fetched during this paint. Only rows that meet the viewport are
// drawn. For a row height of 20, y0 = 50 and h = 100 give first = 2 and end = (150 + 19) / 20 = 8,
// so rows 2 to 7 are drawn, capped at the visible count.
void AssetRowsArea::paintEvent(QPaintEvent*) {
    rows_asked_ = 0;
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette::qcolor(palette::panel_grey));
    if (!description_ || !description_->asset_manager) return;
    const AssetManager& manager = *description_->asset_manager;
    const uint64_t visible = manager.visible_count();
    const int y0 = verticalScrollBar()->value();
    const int x0 = horizontalScrollBar()->value();
    const int h = viewport()->height();
    const uint64_t first = static_cast<uint64_t>(y0 / kRowHeight);
    const uint64_t end = std::min<uint64_t>(visible, static_cast<uint64_t>((static_cast<int64_t>(y0) + h + kRowHeight - 1) / kRowHeight));
    const float width = content_width();
    const QFontMetrics metrics = p.fontMetrics();
    const double viewport_width = viewport()->width();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (uint64_t r = first; r < end; ++r) {
        const bool selected = description_->selection.count(r) != 0;
        // The product is taken in 64 bits before subtracting the scroll, so a far row index cannot
        // overflow int.
        const int top_px = static_cast<int>(static_cast<int64_t>(r) * kRowHeight - y0);
        const double top = top_px;
        Rgba fill = row_colour(r, selected), border = fill;
        // The hover highlight applies only to unselected rows, and never during a column resize.
        if (!selected && hovered_ == r && !list_->resizing) {
            fill = palette::with_alpha(palette::accent_pressed, 0.5f);
            border = palette::with_alpha(palette::accent_hover, 0.75f);
        }
        // The shape starts at -x0 so it scrolls sideways with the cells, and it spans the whole
        // content width.
        draw_row_shape(p, QRect(-x0, top_px, static_cast<int>(std::lround(width)), kRowHeight), palette::qcolor(fill),
                       palette::qcolor(border));

        const AssetRow row = manager.asset_row(r);
        ++rows_asked_;
        // Cells are elided to their column, so they need no clip of their own;
        // the baseline form of drawText skips the layout of a text rectangle.
        double x = -x0 + 4.0;
        // The font's height is centred in the row, then moved down by its ascent to reach the
        // baseline.
        const double baseline = top + (kRowHeight - metrics.height()) / 2.0 + metrics.ascent();
        // Extra cells beyond the columns, or columns beyond the cells, are skipped.
        const size_t cells = std::min(row.size(), description_->columns.size());
        for (size_t k = 0; k < cells; ++k) {
            const AssetColumn& column = description_->columns[k];
            const double w = shown_width(column);
            // Cells entirely outside the viewport are not drawn, but x still advances past them.
            if (x < viewport_width && x + w > 0) {
                p.setPen(palette::qcolor(cell_text_colour(selected, row[k].colour, column.text_color)));
                const QString text = metrics.elidedText(QString::fromStdString(row[k].text), Qt::ElideRight,
                                                        static_cast<int>(w));
                p.drawText(QPointF(x, baseline), text);
            }
            x += w + 4.0;
        }
    }
}

// A right press only records the row for the release. A left press on a row publishes RowPressed.
// Any other button forgets a pending right press.
void AssetRowsArea::mousePressEvent(QMouseEvent* event) {
    const auto row = row_at(event->position().toPoint());
    if (event->button() == Qt::RightButton) {
        right_pressed_ = row;
        return;
    }
    right_pressed_.reset();
    if (event->button() == Qt::LeftButton && row) publish_(to_message(AssetListMessage::RowPressed{*row}));
}

void AssetRowsArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) return;
    const auto row = row_at(event->position().toPoint());
    const auto pressed = right_pressed_;
    right_pressed_.reset();
    // The menu opens on a right press and release over the same row.
    if (!row || pressed != row || !description_) return;
    // The entries depend on whether an export is running.
    QMenu* menu = build_context_menu(row_menu_entries(*row, headers_of(description_->columns), description_->exporting),
                                     publish_, this);
    menu->popup(event->globalPosition().toPoint());
}

void AssetRowsArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (const auto row = row_at(event->position().toPoint()))
        publish_(to_message(AssetListMessage::RowDoubleClicked{*row}));
}

// Repaints only when the row under the pointer changes, not on every move.
void AssetRowsArea::mouseMoveEvent(QMouseEvent* event) {
    const auto row = row_at(event->position().toPoint());
    if (row != hovered_) {
        hovered_ = row;
        viewport()->update();
    }
}

// Leaving the viewport clears the hover so no row stays lit.
void AssetRowsArea::leaveEvent(QEvent*) {
    if (hovered_) {
        hovered_.reset();
        viewport()->update();
    }
}

// Keys belong to the window, which turns them into list messages.
void AssetRowsArea::keyPressEvent(QKeyEvent* event) { event->ignore(); }

// The menu follows the press and release of the right button instead.
void AssetRowsArea::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

// --- Header strip -------------------------------------------------------------------

ColumnHeaderStrip::ColumnHeaderStrip(Publish publish, QWidget* parent) : QWidget(parent), publish_(std::move(publish)) {
    setFixedHeight(kHeaderStripHeight);
    // The style sheet fills the strip before each paint; the paint adds the
    // headers and sort marks.
    palette::set_look(*this, palette::look::kBarTop);
}

// Handles are rebuilt only when the number of columns changes. deleteLater defers their deletion
// to the event loop. They are placed again on every sync, but the strip repaints only when the
// columns or the offset changed.
void ColumnHeaderStrip::sync(const std::vector<AssetColumn>& columns, int x_offset) {
    const bool changed = columns != columns_ || x_offset != x_offset_;
    if (columns.size() != handles_.size()) {
        for (ColumnResizeHandle* h : handles_) h->deleteLater();
        handles_.clear();
        for (size_t i = 0; i < columns.size(); ++i) {
            auto* handle = new ColumnResizeHandle(i, publish_, this);
            handle->show();
            handles_.push_back(handle);
        }
    }
    columns_ = columns;
    x_offset_ = x_offset;
    place_handles();
    if (changed) update();
}

// Each grip sits at its column's right edge, before the gap, and is centred vertically. At offset
// 0 with widths 100 and 200, the grips sit at 100 and 304.
void ColumnHeaderStrip::place_handles() {
    double x = -x_offset_;
    for (size_t i = 0; i < columns_.size(); ++i) {
        x += shown_width(columns_[i]);
        handles_[i]->place_grip(static_cast<int>(std::lround(x)), (height() - ColumnResizeHandle::kGripHeight) / 2);
        x += 4.0;
    }
}

// Each title is clipped to its cell. The cell loses 20 pixels when sort is 1 or 2 to make room for
// the mark; other sort values draw no mark.
void ColumnHeaderStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette::qcolor(palette::white));
    double x = -x_offset_;
    for (const AssetColumn& column : columns_) {
        const double w = shown_width(column);
        double text_w = w - 4.0;
        if (column.sort == 1 || column.sort == 2) text_w -= 20.0;
        const QRectF cell(x + 4.0, 0, std::max(text_w, 0.0), height());
        p.save();
        p.setClipRect(cell);
        p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(column.header));
        p.restore();
        if (column.sort == 1 || column.sort == 2) {
            // The sort direction: a small triangle up (1) or down (2).
            const double cx = x + w - 14.0, cy = height() / 2.0;
            QPolygonF tri;
            if (column.sort == 1)
                tri << QPointF(cx - 4, cy + 3) << QPointF(cx + 4, cy + 3) << QPointF(cx, cy - 3);
            else
                tri << QPointF(cx - 4, cy - 3) << QPointF(cx + 4, cy - 3) << QPointF(cx, cy + 3);
            p.setBrush(palette::qcolor(palette::white));
            p.drawPolygon(tri);
        }
        x += w + 4.0;
    }
}

// Gaps hit no column: at offset 0 with widths 100 and 200, a press at x = 102 falls in the gap
// from 100 to 104 and publishes nothing.
void ColumnHeaderStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    double x = -x_offset_;
    const double at = event->position().x();
    for (size_t i = 0; i < columns_.size(); ++i) {
        const double w = shown_width(columns_[i]);
        if (at >= x && at < x + w) {
            publish_(to_message(AssetListMessage::HeaderPressed{i}));
            return;
        }
        x += w + 4.0;
    }
}

// --- The whole list -----------------------------------------------------------------

AssetListView::AssetListView(Publish publish, Clock clock, QWidget* parent)
    : QWidget(parent), publish_(std::move(publish)) {
    // Pages are added in the order spinner 0, hint 1, rows 2, and sync selects them by these
    // indices.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new ColumnHeaderStrip(publish_, this);
    layout->addWidget(header_);

    auto* body_frame = new QWidget(this);
    palette::set_look(*body_frame, palette::look::kPanelFill);
    auto* body_layout = new QVBoxLayout(body_frame);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_ = new QStackedWidget(body_frame);
    body_layout->addWidget(body_);
    layout->addWidget(body_frame, 1);

    auto* spinner_page = new QWidget(body_);
    auto* spinner_layout = new QVBoxLayout(spinner_page);
    spinner_ = new LoadingSpinner(std::move(clock), spinner_page);
    spinner_layout->addWidget(spinner_, 0, Qt::AlignCenter);
    body_->addWidget(spinner_page);

    auto* empty_page = new QWidget(body_);
    auto* empty_layout = new QVBoxLayout(empty_page);
    empty_layout->setSpacing(4);
    empty_layout->addStretch(1);
    empty_text_ = new QLabel(empty_page);
    empty_text_->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(palette::secondary_grey)));
    empty_text_->setAlignment(Qt::AlignCenter);
    empty_layout->addWidget(empty_text_, 0, Qt::AlignHCenter);
    load_last_ = new QPushButton(QStringLiteral("Load Last File"), empty_page);
    palette::set_look(*load_last_, palette::look::kLink);
    load_last_->setCursor(Qt::PointingHandCursor);
    // Asks for the last loaded files again; sync shows this button only when the manager loads
    // files and settings hold a previous list.
    connect(load_last_, &QPushButton::clicked, this, [this] { publish_(Message{Message::LoadLastFiles{}}); });
    empty_layout->addWidget(load_last_, 0, Qt::AlignHCenter);
    empty_layout->addStretch(1);
    body_->addWidget(empty_page);

    rows_ = new AssetRowsArea(publish_, body_);
    body_->addWidget(rows_);
    // Between syncs the strip follows the scroll bar directly, using the columns from the last
    // sync.
    connect(rows_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int x) {
        header_->sync(last_columns_, x);
    });
}

int AssetListView::body_page() const { return body_->currentIndex(); }

// Loading takes precedence, then a missing or empty manager shows the hint, and otherwise the rows
// show. The rows and strip are synced whatever page is shown.
void AssetListView::sync(const AppDescription& d, const ListScroll& list) {
    last_columns_ = d.columns;
    const AssetManager* m = d.asset_manager.get();
    int page = 2;
    if (d.loading) {
        page = 0;
    } else if (!m || m->is_empty()) {
        page = 1;
        // Without a manager the hint keeps whatever text it had.
        if (m) empty_text_->setText(QString::fromStdString(empty_list_text(*m)));
        const bool offer = m && m->supports_files() && d.settings.last_files.has_value();
        load_last_->setVisible(offer);
        // The button stays disabled while an export runs.
        load_last_->setEnabled(!d.exporting);
    }
    if (body_->currentIndex() != page) body_->setCurrentIndex(page);
    rows_->sync(d, list);
    header_->sync(d.columns, rows_->horizontalScrollBar()->value());
}

}  // namespace kelvor::views
