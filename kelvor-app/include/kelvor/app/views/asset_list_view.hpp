#pragma once
// The asset list: a header strip of column cells with their resize handles
// above a body that shows the loading spinner, the empty-list texts with
// "Load Last File", or the rows. The rows are a QAbstractScrollArea that asks
// the asset manager only for the rows in view on each paint.

#include <QAbstractScrollArea>
#include <QPixmap>
#include <unordered_map>
#include <QWidget>
#include <optional>
#include <vector>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/widgets/widgets.hpp"

class QLabel;
class QPainter;
class QPushButton;
class QStackedWidget;

namespace kelvor::views {

inline constexpr int kRowHeight = 28;
inline constexpr int kHeaderStripHeight = 30;

// The colour of a cell's text: white in a selected row, else the cell's own
// colour, else the column's, else white.
Rgba cell_text_colour(bool selected, const std::optional<Rgba>& cell, const std::optional<Rgba>& column);
// The row's fill: accent when selected, panel grey for even rows, row grey
// for odd ones.
Rgba row_colour(uint64_t row, bool selected);
// The message of the empty list.
std::string empty_list_text(const AssetManager& manager);

class AssetRowsArea final : public QAbstractScrollArea {
public:
    AssetRowsArea(Publish publish, QWidget* parent = nullptr);

    void sync(const AppDescription& description, const ListScroll& list);
    WidgetId scrollable_id() const noexcept { return scrollable_; }
    // Vertical offset y; horizontal offset x when given (the header follows).
    void scroll_to(float y, std::optional<float> x = std::nullopt);
    // The content width the rows are drawn at.
    float content_width() const;
    // The asset_row calls of the last paint.
    uint64_t rows_asked_last_paint() const noexcept { return rows_asked_; }
    std::optional<uint64_t> row_at(QPoint viewport_pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void update_ranges();
    void report_viewport();
    void draw_row_shape(QPainter& p, QRect rect, QColor fill, QColor border);

    Publish publish_;
    const AppDescription* description_ = nullptr;
    const ListScroll* list_ = nullptr;
    WidgetId scrollable_ = 0;
    std::optional<Viewport> reported_;
    std::optional<uint64_t> hovered_;
    std::optional<uint64_t> right_pressed_;
    uint64_t rows_asked_ = 0;
    std::unordered_map<quint64, QPixmap> row_shapes_;
};

// The column headers; follows the rows' horizontal scroll.
class ColumnHeaderStrip final : public QWidget {
public:
    ColumnHeaderStrip(Publish publish, QWidget* parent = nullptr);
    void sync(const std::vector<AssetColumn>& columns, int x_offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void place_handles();

    Publish publish_;
    std::vector<AssetColumn> columns_;
    int x_offset_ = 0;
    std::vector<ColumnResizeHandle*> handles_;
};

class AssetListView final : public QWidget {
public:
    AssetListView(Publish publish, Clock clock = steady_clock(), QWidget* parent = nullptr);
    void sync(const AppDescription& description, const ListScroll& list);

    AssetRowsArea& rows() noexcept { return *rows_; }
    ColumnHeaderStrip& header() noexcept { return *header_; }
    LoadingSpinner& spinner() noexcept { return *spinner_; }
    QLabel& empty_text() noexcept { return *empty_text_; }
    QPushButton& load_last() noexcept { return *load_last_; }
    // 0 spinner, 1 empty texts, 2 rows.
    int body_page() const;

private:
    Publish publish_;
    std::vector<AssetColumn> last_columns_;
    ColumnHeaderStrip* header_;
    QStackedWidget* body_;
    LoadingSpinner* spinner_;
    QLabel* empty_text_;
    QPushButton* load_last_;
    AssetRowsArea* rows_;
};

}  // namespace kelvor::views
