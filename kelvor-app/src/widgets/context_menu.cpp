/*
 * Builds Qt context menus from trees of ContextMenuEntry and wires each actionable item to publish
 * its Message when triggered. row_menu_entries describes the per-row menu, and build_context_menu
 * turns any entry list into a self-deleting QMenu.
 */
#include "kelvor/app/widgets/context_menu.hpp"

#include <QMenu>

namespace kelvor::views {

// The kind is chosen in order: an empty label without a message is a separator, any message makes
// an action, and children make a submenu. A labelled entry with neither a message nor children
// shows disabled.
void append_menu_entries(QMenu& menu, const std::vector<ContextMenuEntry>& entries, const Publish& publish) {
    for (const ContextMenuEntry& entry : entries) {
        const QString label = QString::fromStdString(entry.label);
        if (entry.label.empty() && !entry.message) {
            menu.addSeparator();
        } else if (entry.message) {
            QAction* action = menu.addAction(label);
            Message message = *entry.message;
            // publish and message are captured by value because the menu outlives this call; the
            // connection ends when the menu is destroyed.
            QObject::connect(action, &QAction::triggered, &menu, [publish, message] { publish(message); });
        } else if (!entry.children.empty()) {
            QMenu* sub = menu.addMenu(label);
            append_menu_entries(*sub, entry.children, publish);
        } else {
            menu.addAction(label)->setEnabled(false);
        }
    }
}

QMenu* build_context_menu(const std::vector<ContextMenuEntry>& entries, const Publish& publish, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The menu deletes itself once closed, so callers need not free it.
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    append_menu_entries(*menu, entries, publish);
    return menu;
}

// Export is greyed while an export is running. Copy gets one item per header, carrying its column
// index.
std::vector<ContextMenuEntry> row_menu_entries(uint64_t row, const std::vector<std::string>& headers, bool exporting) {
    std::vector<ContextMenuEntry> entries;
    entries.push_back(exporting ? ContextMenuEntry::greyed("Export")
                                : ContextMenuEntry::item("Export", Message{Message::ExportAsset{row}}));
    entries.push_back(ContextMenuEntry::separator());
    entries.push_back(ContextMenuEntry::submenu(
        "Preview", {ContextMenuEntry::item("Asset", Message{Message::PreviewRow{row, false}}),
                    ContextMenuEntry::item("Asset (Raw)", Message{Message::PreviewRow{row, true}})}));
    entries.push_back(ContextMenuEntry::separator());
    std::vector<ContextMenuEntry> copy;
    for (size_t i = 0; i < headers.size(); ++i)
        copy.push_back(ContextMenuEntry::item(headers[i], Message{Message::CopyCell{row, i}}));
    entries.push_back(ContextMenuEntry::submenu("Copy", std::move(copy)));
    return entries;
}

}  // namespace kelvor::views
