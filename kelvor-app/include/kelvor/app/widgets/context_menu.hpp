#pragma once
// The row context menu as a QMenu built from a tree of entries. An entry's
// kind follows from its fields: an empty label without a message is a
// separator, an entry with a message is selectable (its children ignored),
// one with children a submenu, anything else a greyed item.

#include <optional>
#include <string>
#include <vector>

#include "kelvor/app/widgets/widgets.hpp"

class QMenu;
class QWidget;

namespace kelvor::views {

struct ContextMenuEntry {
    std::string label;
    std::vector<ContextMenuEntry> children;
    std::optional<Message> message;

    static ContextMenuEntry item(std::string label, Message message) { return {std::move(label), {}, std::move(message)}; }
    static ContextMenuEntry separator() { return {}; }
    static ContextMenuEntry submenu(std::string label, std::vector<ContextMenuEntry> children) {
        return {std::move(label), std::move(children), std::nullopt};
    }
    static ContextMenuEntry greyed(std::string label) { return {std::move(label), {}, std::nullopt}; }
};

// Fills `menu`; choosing a selectable item publishes a copy of its message.
void append_menu_entries(QMenu& menu, const std::vector<ContextMenuEntry>& entries, const Publish& publish);
// A menu that deletes itself once closed.
QMenu* build_context_menu(const std::vector<ContextMenuEntry>& entries, const Publish& publish, QWidget* parent);

// The asset list's menu of row `row`: "Export" (greyed while exporting),
// "Preview" > "Asset" / "Asset (Raw)", "Copy" > one item per column header.
std::vector<ContextMenuEntry> row_menu_entries(uint64_t row, const std::vector<std::string>& headers, bool exporting);

}  // namespace kelvor::views
