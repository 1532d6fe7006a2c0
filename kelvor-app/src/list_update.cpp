/*
 * Updates the asset list and routes the body's preview messages. List messages edit the
 * description's selection set and the list's scroll state. When a press or arrow key leaves a
 * different single row selected, the result delivers a preview-selection message; for arrow keys
 * it is batched with a scroll that keeps the row in view. Scroll reports store the viewport and
 * recompute the window of rows the list builds. Column drags expect ColumnResizeStarted, then
 * ColumnResized, then ColumnResizeEnded: the width freezes, the column changes freely, then it is
 * clamped to its minimum.
 */
#include "kelvor/app/update.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kelvor/utils/overloaded.hpp"

namespace kelvor {

// The asset list's update and the window body that holds the list and the
// preview pane.

namespace {

// The window holds at least kListWindowRows rows, or one more than fits in view if that is larger,
// and never runs past the visible count.
uint64_t list_window_end(uint64_t offset, uint64_t visible, uint64_t rows_in_view) {
    const uint64_t rows = std::max<uint64_t>(kListWindowRows, rows_in_view + 1);
    return std::min(visible, offset + rows);
}

}  // namespace

// A relative offset is a fraction of the scroll range: content 1000 and height 400 at 0.5 give
// 300. An absolute offset is clamped to the range, and to 0 when the content is shorter than the
// view.
float viewport_offset(const Viewport& viewport) {
    const float range = viewport.content_height - viewport.height;
    if (viewport.relative) return std::max(viewport.offset * range, 0.0f);
    return std::min(viewport.offset, std::max(range, 0.0f));
}

Task scroll_to_row(WidgetId scrollable, const Viewport& viewport, uint64_t row) {
    float y = viewport_offset(viewport);
    const float top = static_cast<float>(row) * kAssetRowHeight;
    const float bottom = static_cast<float>(row + 1) * kAssetRowHeight;
    // The view moves only as far as needed: a row above it goes to the top, a row below it goes to
    // the bottom, and a row already in view leaves y unchanged. Taking rows 24 high, a 240-high
    // view at y = 0 and row 12, the bottom is 312, so y becomes 72.
    if (y > top)
        y = top;
    else if (bottom > y + viewport.height)
        y = bottom - viewport.height;
    return Task{Task::ScrollTo{scrollable, y}};
}

namespace {

Task list_update(BodyState& body, AppDescription& d, AssetListMessage message) {
    ListScroll& list = body.list;
    // A changed selection goes to whichever pane is open (this body's or the
    // separate window's); without a pane the message is dropped there.
    auto selection_changed = [] {
        return Task::deliver(Message{Message::Preview{PreviewMessage{PreviewMessage::PreviewSelection{}}}});
    };
    auto refresh_preview = [&](Task scroll) { return Task::batch({std::move(scroll), selection_changed()}); };
    auto page = [&](float direction) {
        // Without a reported viewport there is nothing to scroll against, so no task is made.
        if (!list.reported) return Task::none();
        const Viewport& v = list.viewport;
        // A page is the whole rows that fit, so with rows 24 high a 250-high view steps 240. The
        // result stays between 0 and the scroll range.
        const float step = std::floor(v.height / kAssetRowHeight) * kAssetRowHeight;
        const float max_y = std::max(v.content_height - v.height, 0.0f);
        const float y = std::clamp(viewport_offset(v) + direction * step, 0.0f, max_y);
        return Task{Task::ScrollTo{list.scrollable, y}};
    };
    auto scroll_to = [&](uint64_t row) {
        if (!list.reported) return Task::none();
        return scroll_to_row(list.scrollable, list.viewport, row);
    };
    return std::visit(
        Overloaded{
            [&](AssetListMessage::SelectPrevious&) {
                // Arrow keys move only a single selection. With several rows or none selected, or
                // at the first row, nothing happens.
                if (d.selection.size() != 1 || *d.selection.begin() == 0) return Task::none();
                const uint64_t row = *d.selection.begin() - 1;
                d.selection = {row};
                return refresh_preview(scroll_to(row));
            },
            [&](AssetListMessage::SelectNext&) {
                if (d.selection.size() != 1) return Task::none();
                const uint64_t row = *d.selection.begin() + 1;
                // Stops at the last visible row.
                if (row >= d.asset_manager->visible_count()) return Task::none();
                d.selection = {row};
                return refresh_preview(scroll_to(row));
            },
            [&](AssetListMessage::ScrollPageUp&) { return page(-1.0f); },
            [&](AssetListMessage::ScrollPageDown&) { return page(1.0f); },
            [&](AssetListMessage::HeaderPressed& pressed) {
                if (pressed.column >= d.columns.size() || d.columns[pressed.column].sort == kColumnNotSortable)
                    return Task::none();
                return Task::deliver(Message{Message::SortColumn{pressed.column}});
            },
            [&](AssetListMessage::RowDoubleClicked& clicked) {
                // The double-clicked row becomes the whole selection before ExportSelected is
                // delivered.
                d.selection = {clicked.row};
                return Task::deliver(Message{Message::ExportSelected{}});
            },
            [&](AssetListMessage::RowPressed& pressed) {
                const uint64_t r = pressed.row;
                if (r >= d.asset_manager->visible_count()) return Task::none();
                if (d.modifiers & modifier_bits::kCtrl) {
                    // Ctrl toggles the row and leaves the preview alone.
                    if (!d.selection.erase(r)) d.selection.insert(r);
                    return Task::none();
                }
                if (d.modifiers & modifier_bits::kShift) {
                    // Shift adds the range from the lowest selected row to r.
                    if (d.selection.empty()) {
                        d.selection = {r};
                    } else {
                        // The set's first element is taken as the lowest. Every row between it and
                        // r is added and none is removed, so earlier picks outside the range stay
                        // selected.
                        const uint64_t lowest = *d.selection.begin();
                        const uint64_t lo = std::min(lowest, r), hi = std::max(lowest, r);
                        for (uint64_t row = lo; row <= hi; ++row) d.selection.insert(row);
                    }
                    return Task::none();
                }
                // Pressing the row that is already the sole selection sends no preview message.
                if (d.selection.size() == 1 && *d.selection.begin() == r) return Task::none();
                d.selection = {r};
                return selection_changed();
            },
            [&](AssetListMessage::Scrolled& scrolled) {
                list.viewport = scrolled.viewport;
                list.reported = true;
                list.wide = scrolled.viewport.content_width > scrolled.viewport.width;
                const uint64_t visible = d.asset_manager->visible_count();
                const float y = viewport_offset(scrolled.viewport);
                // Counts the rows that fit, rounded up: a 250-high view with rows 24 high gives
                // 11, so the window holds at least 12.
                const auto in_view = static_cast<uint64_t>(
                    std::ceil(std::max(scrolled.viewport.height, 0.0f) / kAssetRowHeight));
                const uint64_t rows = std::max<uint64_t>(kListWindowRows, in_view + 1);
                uint64_t first = static_cast<uint64_t>(std::max(y, 0.0f) / kAssetRowHeight);
                // Near the end the window keeps its full size rather than
                // running past the last row.
                if (first + rows > visible) first = visible > rows ? visible - rows : 0;
                d.list_offset = first;
                d.window_rows = list_window_end(first, visible, in_view);
                return Task::none();
            },
            [&](AssetListMessage::RowButton&) { return Task::none(); },
            [&](AssetListMessage::ResetScroll&) {
                // Zeroing the stored offset now lets paging and arrow-key scrolls start from the
                // top before the next Scrolled report arrives.
                list.viewport.offset = 0;
                return Task{Task::ScrollTo{list.scrollable, 0, 0.0f}};
            },
            [&](AssetListMessage::ColumnResizeStarted&) {
                // The content width is fixed here until the drag ends, so the list cannot shrink
                // below this width mid-drag.
                list.frozen_width = list_content_width(d.columns, list);
                list.resizing = true;
                return Task::none();
            },
            [&](AssetListMessage::ColumnResized& resized) {
                // No lower bound while dragging: the view shows at least 50
                // and the drag's end stores it.
                if (resized.column < d.columns.size() && std::isfinite(resized.dx))
                    d.columns[resized.column].width += resized.dx;
                return Task::none();
            },
            [&](AssetListMessage::ColumnResizeEnded& ended) {
                list.resizing = false;
                list.frozen_width.reset();
                if (ended.column < d.columns.size())
                    d.columns[ended.column].width = std::max(d.columns[ended.column].width, kMinColumnWidth);
                return Task::none();
            },
        },
        message.value);
}

}  // namespace

Task update_list_and_preview(BodyState& body, AppDescription& description, const PreviewServices& services,
                             BodyMessage message) {
    return std::visit(Overloaded{
                          [&](BodyMessage::TogglePreview&) {
                              if (body.preview) {
                                  // The player closes and the renderer is released with the pane.
                                  body.preview.reset();
                                  return Task::none();
                              }
                              // A newly opened pane is sent the current selection so it shows that
                              // selection at once.
                              body.preview = new_preview_state(services);
                              return Task::deliver(Message{Message::PreviewSelection{}});
                          },
                          [&](BodyMessage::ShowPreview&) {
                              if (!body.preview) body.preview = new_preview_state(services);
                              return Task::none();
                          },
                          [&](BodyMessage::DetachPreview&) {
                              body.preview.reset();
                              // The pane inside the body closes, and a separate preview window is
                              // requested in its place.
                              return Task::deliver(Message{Message::OpenPreviewWindow{}});
                          },
                          [&](BodyMessage::List& list) {
                              return list_update(body, description, std::move(list.message));
                          },
                          [&](BodyMessage::Preview& preview) {
                              // A message for a pane that is gone is dropped with its data.
                              if (!body.preview) return Task::none();
                              return update_preview(*body.preview, description.settings, services,
                                                    std::move(preview.message));
                          },
                      },
                      message.value);
}

}  // namespace kelvor
