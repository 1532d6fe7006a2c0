// The asset list's update: the rendered window while scrolling, selection
// with Ctrl and Shift, keyboard and page moves, column resizing.

#include <gtest/gtest.h>

#include "app_harness.hpp"

namespace kelvor {
namespace {

using test::Harness;

// Every name is the same placeholder string, so only the count n shapes a test: it sets how many
// rows the list holds.
std::vector<std::string> names(size_t n) { return std::vector<std::string>(n, "x"); }

// Builds a Scrolled message whose content height is count * 28, so each row is 28 pixels high
// throughout these tests. The 800 values are what the column test's note reads as the view width.
// The remaining fields are passed as they stand.
Message scrolled(float offset, float count, float height) {
    return to_message(AssetListMessage::Scrolled{Viewport{false, offset, count * 28, height, 800, 800}});
}

// The window start is the row at the offset: 2805 / 28 = 100.2, which gives row 100. A 400-high
// view still renders 50 rows, and a 70-row view renders 71. Near the end the window shifts back so
// it ends at the last row, as in 1000 - 50 = 950 and 1000 - 71 = 929. A negative offset behaves
// like 0, and an empty list gives an empty window.
TEST(ListUpdate, RenderedWindowFollowsTheScrollAndStopsAtTheEnd) {
    struct Case {
        const char* name;
        size_t rows;
        float offset, height;
        uint64_t first, end;
    };
    const std::vector<Case> cases = {
        {"top", 1000, 0, 400, 0, 50},
        {"middle", 1000, 28 * 100 + 5, 400, 100, 150},
        {"very bottom", 1000, 28 * 1000 - 400, 400, 950, 1000},
        {"offset past the range", 1000, 1e9f, 400, 950, 1000},
        {"fewer rows than a window", 20, 0, 400, 0, 20},
        {"tall view", 1000, 0, 28 * 70, 0, 71},
        {"tall view at the bottom", 1000, 28 * 1000 - 28 * 70, 28 * 70, 929, 1000},
        {"negative offset", 1000, -50, 400, 0, 50},
        {"empty list", 0, 0, 400, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(names(c.rows));
        // The row count doubles as the content-height factor, so the scroll offset and the list
        // length agree in each case.
        h.turn(scrolled(c.offset, static_cast<float>(c.rows), c.height));
        EXPECT_EQ(h.desc().list_offset, c.first);
        EXPECT_EQ(h.desc().window_rows, c.end);
        // Any Scrolled message marks the list as reported. The keyboard test relies on this flag
        // to tell whether view metrics are known.
        EXPECT_TRUE(h.state().body.list.reported);
    }
}

// With the preview pane open, a preview job is spawned only when a plain click actually changes
// the selection. Ctrl and Shift edits spawn none in these cases.
TEST(ListUpdate, RowPressWithModifiers) {
    struct Case {
        const char* name;
        uint32_t modifiers;
        std::set<uint64_t> before;
        uint64_t row;
        std::set<uint64_t> after;
        bool preview_follows;  // with the preview pane open
    };
    using S = std::set<uint64_t>;
    // With Shift, the rows between a selected row and the pressed row are added and nothing is
    // removed. {2, 8} with row 5 gives 2 to 5 plus 8, and {4, 6} with row 1 gives 1 to 4 plus 6.
    // When Ctrl is also held, the toggle applies instead.
    const std::vector<Case> cases = {
        {"plain click selects one", 0, S{1, 3}, 5, S{5}, true},
        {"plain click on the only selected row does nothing", 0, S{5}, 5, S{5}, false},
        {"ctrl adds", modifier_bits::kCtrl, S{1}, 4, S{1, 4}, false},
        {"ctrl removes", modifier_bits::kCtrl, S{1, 4}, 4, S{1}, false},
        {"ctrl wins over shift", modifier_bits::kCtrl | modifier_bits::kShift, S{1}, 4, S{1, 4}, false},
        {"shift on empty selects one", modifier_bits::kShift, S{}, 4, S{4}, false},
        {"shift upward adds the range", modifier_bits::kShift, S{2, 8}, 5, S{2, 3, 4, 5, 8}, false},
        {"shift downward adds the range", modifier_bits::kShift, S{4, 6}, 1, S{1, 2, 3, 4, 6}, false},
        {"row past the end is ignored", 0, S{1}, 99, S{1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(names(10));
        // The preview pane must exist for a selection change to spawn a preview job, so each case
        // opens one before the press.
        h.state().body.preview = new_preview_state(h.state().services.preview_services());
        h.desc().selection = c.before;
        // The spawn count is taken before the press so only jobs caused by this row press are
        // compared.
        const size_t jobs = h.jobs->spawned;
        // The modifier state and the press go through the same turn, in that order, so the press
        // sees the modifiers.
        h.turn({h.modifiers(c.modifiers), to_message(AssetListMessage::RowPressed{c.row})});
        EXPECT_EQ(h.desc().selection, c.after);
        EXPECT_EQ(h.jobs->spawned > jobs, c.preview_follows);  // a preview job follows the selection
    }
}

// With offset 280, height 200 and 28 px rows, rows 10 to 17 are at least partly in view. Moving
// down to row 17 scrolls so its bottom edge, 18 * 28 = 504, meets the view's bottom, giving 304.
// Moving up past the top puts the new row at the top. A page is the whole rows that fit: 200 / 28
// = 7.1, so 7 rows, or 196 px. Arrow keys act only on a single selected row. Without a report, the
// selection still moves but nothing scrolls.
TEST(ListUpdate, KeyboardAndPageMoves) {
    struct Case {
        const char* name;
        Key::Named key;
        std::set<uint64_t> before;
        bool reported;
        std::set<uint64_t> after;
        std::optional<float> scroll_y;
    };
    using S = std::set<uint64_t>;
    // The view: offset 280 (row 10 at its top), 200 high, 100 rows.
    const std::vector<Case> cases = {
        {"down moves and scrolls into view", Key::Named::ArrowDown, S{16}, true, S{17}, 18 * 28 - 200.0f},
        {"up above the view scrolls to its top", Key::Named::ArrowUp, S{5}, true, S{4}, 4 * 28.0f},
        {"up inside the view keeps the offset", Key::Named::ArrowUp, S{12}, true, S{11}, 280.0f},
        {"up at row 0 does nothing", Key::Named::ArrowUp, S{0}, true, S{0}, std::nullopt},
        {"down on the last row does nothing", Key::Named::ArrowDown, S{99}, true, S{99}, std::nullopt},
        {"down with two rows does nothing", Key::Named::ArrowDown, S{3, 4}, true, S{3, 4}, std::nullopt},
        {"down before any report moves without scrolling", Key::Named::ArrowDown, S{3}, false, S{4}, std::nullopt},
        {"page down by whole rows", Key::Named::PageDown, S{}, true, S{}, 280 + 7 * 28.0f},
        {"page up clamps at 0", Key::Named::PageUp, S{}, true, S{}, 280 - 7 * 28.0f},
        {"page down before any report does nothing", Key::Named::PageDown, S{}, false, S{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(names(100));
        // Only reported cases get a Scrolled message, which gives the list its offset and height.
        if (c.reported) h.turn(scrolled(280, 100, 200));
        h.desc().selection = c.before;
        // Tasks from the setup turn are cleared so only the key's ScrollTo tasks are counted.
        h.performer.performed.clear();
        h.turn(h.named_key(c.key));
        EXPECT_EQ(h.desc().selection, c.after);
        const auto scrolls = h.performer.all<Task::ScrollTo>();
        if (c.scroll_y) {
            ASSERT_EQ(scrolls.size(), 1u);
            EXPECT_FLOAT_EQ(scrolls[0]->y, *c.scroll_y);
            // The scroll is aimed at the list's own scrollable widget.
            EXPECT_EQ(scrolls[0]->widget, h.state().body.list.scrollable);
        } else {
            EXPECT_TRUE(scrolls.empty());
        }
    }
}

TEST(ListUpdate, ColumnResizeFreezesTheWidthAndStoresAtLeast50) {
    Harness h(names(10));
    auto& list = h.state().body.list;
    h.turn(scrolled(0, 10, 200));  // visible width 800 - 16
    // Columns 100 each: 4 x 104 = 416 < 784, so the content is the view's width.
    h.turn(to_message(AssetListMessage::ColumnResizeStarted{0}));
    // Starting a drag freezes the content width at the larger of the column total and the visible
    // width. Here that is 784.
    EXPECT_TRUE(list.resizing);
    ASSERT_TRUE(list.frozen_width);
    EXPECT_FLOAT_EQ(*list.frozen_width, 784);
    h.turn({to_message(AssetListMessage::ColumnResized{0, -30}), to_message(AssetListMessage::ColumnResized{0, -45}),
            to_message(AssetListMessage::ColumnResized{9, 500})});  // a column that does not exist: ignored
    // Two steps of -30 and -45 take the column from 100 to 25. The step for column 9 is out of
    // range and changes nothing.
    EXPECT_FLOAT_EQ(h.desc().columns[0].width, 25);                // no lower bound while dragging
    // While frozen, the content width stays 784 even though the columns now sum to less.
    EXPECT_FLOAT_EQ(list_content_width(h.desc().columns, list), 784);
    h.turn(to_message(AssetListMessage::ColumnResizeEnded{0}));
    EXPECT_FALSE(list.resizing);
    EXPECT_FALSE(list.frozen_width);
    // Ending the drag lifts the 25 to the minimum of 50 and drops the frozen width.
    EXPECT_FLOAT_EQ(h.desc().columns[0].width, 50);

    // Widening past the view makes the columns the content width; the drag
    // holds it while the column narrows again.
    h.turn(to_message(AssetListMessage::ColumnResizeStarted{1}));
    h.turn(to_message(AssetListMessage::ColumnResized{1, 900}));
    h.turn(to_message(AssetListMessage::ColumnResizeEnded{1}));
    // A +900 step on a 100-wide column gives 1000. Nothing caps it at the view width.
    EXPECT_FLOAT_EQ(h.desc().columns[1].width, 1000);
    h.turn(to_message(AssetListMessage::ColumnResizeStarted{1}));
    const float held = *list.frozen_width;
    // Each column counts its width plus 4. That makes 50 + 4, 1000 + 4 and two columns of 100 + 4,
    // for 1266 in total, which is wider than the 784 view.
    EXPECT_FLOAT_EQ(held, 54 + 1004 + 104 + 104);
    h.turn(to_message(AssetListMessage::ColumnResized{1, -800}));
    // Narrowing column 1 by 800 leaves 200, but the content width stays at the held 1266 until the
    // drag ends.
    EXPECT_FLOAT_EQ(list_content_width(h.desc().columns, list), held);
    h.turn(to_message(AssetListMessage::ColumnResized{1, std::numeric_limits<float>::quiet_NaN()}));
    // The NaN step leaves the width at the 200 reached by the previous step.
    EXPECT_FLOAT_EQ(h.desc().columns[1].width, 200);  // NaN steps are dropped
}

TEST(ListUpdate, SmallMessages) {
    Harness h(names(10));
    h.turn(scrolled(100, 10, 100));
    h.performer.performed.clear();
    // RowButton is expected to produce no task at all.
    h.turn(to_message(AssetListMessage::RowButton{}));
    EXPECT_TRUE(h.performer.performed.empty());
    h.turn(to_message(AssetListMessage::ResetScroll{}));
    auto scrolls = h.performer.all<Task::ScrollTo>();
    ASSERT_EQ(scrolls.size(), 1u);
    // ResetScroll scrolls to y 0 and also sets x, so a horizontally scrolled list returns to its
    // left edge too.
    EXPECT_EQ(scrolls[0]->y, 0);
    EXPECT_EQ(scrolls[0]->x, std::optional<float>(0.0f));  // both directions
    // Sort follows a header press only for sortable columns.
    h.desc().columns[2].sort = 0;
    // Column 1 has no sort set in these cases, and column 7 lies past the four columns, so neither
    // press reaches the manager.
    h.turn({to_message(AssetListMessage::HeaderPressed{1}), to_message(AssetListMessage::HeaderPressed{7})});
    EXPECT_TRUE(h.manager->sorts.empty());
    h.turn(to_message(AssetListMessage::HeaderPressed{2}));
    // Setting sort on column 2 is what makes its press produce exactly one sort request.
    EXPECT_EQ(h.manager->sorts.size(), 1u);
}

}  // namespace
}  // namespace kelvor
