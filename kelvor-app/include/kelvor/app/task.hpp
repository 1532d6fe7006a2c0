#pragma once
// What an update asks the window shell to do. Messages a task yields are
// handled in the same turn, after the messages already waiting; the other
// operations are carried out in the order given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvor/app/message.hpp"

namespace kelvor {

// A display name and the extensions it matches, without the dot.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileFilter&) const = default;
};

// How a window is opened.
struct WindowSettings {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t min_width = 0;
    uint32_t min_height = 0;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool in_taskbar = true;
    bool accepts_drops = false;
    bool operator==(const WindowSettings&) const = default;
};

struct Task {
    struct None {};
    struct Deliver {
        Message message;
    };
    struct Batch {
        std::vector<Task> tasks;
    };
    struct OpenWindow {
        WindowId window = 0;
        WindowSettings settings;
    };
    struct CloseWindow {
        WindowId window = 0;
    };
    // Normal windowed mode, which also shows a hidden window.
    struct SetWindowed {
        WindowId window = 0;
    };
    struct SetWindowIcon {
        WindowId window = 0;
    };
    // A warning message box with one OK button; nothing comes back.
    struct ShowMessageDialog {
        WindowId owner = 0;
        std::string title;
        std::string text;
    };
    // A multi-selection file picker; the chosen files come back as
    // Message::LoadFiles through `sender`.
    struct PickFilesDialog {
        WindowId owner = 0;
        std::string title;
        std::vector<FileFilter> filters;
        MessageSender sender;
    };
    // A folder picker opened at `start` (none: the dialog's own default); the
    // chosen folder comes back as Message::ExportDirectoryChosen.
    struct PickFolderDialog {
        WindowId owner = 0;
        std::string title;
        std::optional<std::filesystem::path> start;
        MessageSender sender;
    };
    struct WriteClipboard {
        std::string text;
    };
    struct FocusWidget {
        WidgetId widget = 0;
    };
    struct SelectAllText {
        WidgetId widget = 0;
    };
    // Scrolls a scrollable vertically to an absolute offset in pixels; with
    // `x` set, horizontally too (the list's header follows its rows).
    struct ScrollTo {
        WidgetId widget = 0;
        float y = 0;
        std::optional<float> x{};
    };
    // Ends the event loop.
    struct Exit {};

    using Value = std::variant<None, Deliver, Batch, OpenWindow, CloseWindow, SetWindowed, SetWindowIcon,
                               ShowMessageDialog, PickFilesDialog, PickFolderDialog, WriteClipboard, FocusWidget,
                               SelectAllText, ScrollTo, Exit>;
    Value value;

    static Task none() { return Task{None{}}; }
    static Task deliver(Message message) { return Task{Deliver{std::move(message)}}; }
    static Task batch(std::vector<Task> tasks) { return Task{Batch{std::move(tasks)}}; }

    bool is_none() const noexcept { return std::holds_alternative<None>(value); }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&value); }
};

}  // namespace kelvor
