#pragma once
// The application's message set and the channel that carries it to the main
// thread. Every window event, control, dialog result and background result
// reaches the update as one Message. Background jobs and dialog threads
// report only through messages.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvor/app/channel.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/viewport/viewport_events.hpp"

namespace kelvor {

struct Message;
struct PreviewAsset;  // kelvor/app/preview_asset.hpp
struct RgbaIcon;      // kelvor/app/asset_manager.hpp

using MessageSender = Sender<Message>;
using MessageReceiver = Receiver<Message>;

// Ids the window shell gives its windows and widgets; unique per process.
using WindowId = uint64_t;
using WidgetId = uint64_t;

// Keyboard modifier bits as the update stores them.
namespace modifier_bits {
inline constexpr uint32_t kShift = 0x4;
inline constexpr uint32_t kCtrl = 0x20;
inline constexpr uint32_t kAlt = 0x100;
}  // namespace modifier_bits

// A logical key: a character key as its (lower-case) text, or a named key.
struct Key {
    enum class Named : uint8_t { None, ArrowUp, ArrowDown, PageUp, PageDown, Escape, Enter, Other };
    Named named = Named::None;
    std::string text;  // set when `named` is None

    static Key character(std::string text) { return Key{Named::None, std::move(text)}; }
    static Key of(Named named) { return Key{named, {}}; }
    bool operator==(const Key&) const = default;
};

// A window or keyboard event as the update sees it.
struct WindowEvent {
    struct KeyPressed {
        Key key;
    };
    struct KeyReleased {
        Key key;
    };
    struct ModifiersChanged {
        uint32_t modifiers = 0;
    };
    struct Opened {};
    struct Closed {};
    struct FileDropped {
        std::filesystem::path path;
    };
    using Value = std::variant<KeyPressed, KeyReleased, ModifiersChanged, Opened, Closed, FileDropped>;
    Value value;
};

// The splash window's messages.
struct SplashMessage {
    struct Event {
        WindowEvent event;
    };
    struct Continue {};
    struct OpenWebsite {};
    using Value = std::variant<Event, Continue, OpenWebsite>;
    Value value;
};

struct HeaderMessage {
    struct Donate {};
    struct ToggleAbout {};
    struct ToggleSettings {};
    // The game icon for the header; none removes it.
    struct SetIcon {
        std::shared_ptr<const RgbaIcon> icon;
    };
    using Value = std::variant<Donate, ToggleAbout, ToggleSettings, SetIcon>;
    Value value;
};

struct SearchMessage {
    struct Input {
        std::string text;
    };
    struct Clear {};
    struct Submit {};
    struct Focus {};
    using Value = std::variant<Input, Clear, Submit, Focus>;
    Value value;
};

// Where the asset list's scrollable stands: the vertical offset (absolute in
// pixels, or relative 0..1 of the scroll range) and the heights.
struct Viewport {
    bool relative = false;
    float offset = 0;
    float content_height = 0;
    float height = 0;
    // The visible width and the width of the content, for the column strip.
    float width = 0;
    float content_width = 0;
    bool operator==(const Viewport&) const = default;
};

struct AssetListMessage {
    struct SelectPrevious {};
    struct SelectNext {};
    struct ScrollPageUp {};
    struct ScrollPageDown {};
    struct HeaderPressed {
        uint64_t column = 0;
    };
    struct RowDoubleClicked {
        uint64_t row = 0;
    };
    // A click on a row; Ctrl adds or removes it, Shift selects a range.
    struct RowPressed {
        uint64_t row = 0;
    };
    // The list was scrolled or resized.
    struct Scrolled {
        Viewport viewport;
    };
    // The press of a row's button; the row's own press carries the row.
    struct RowButton {};
    // Back to the first row, after a search was run or cleared.
    struct ResetScroll {};
    // A column's resize handle: the drag started, moved by `dx` pixels, ended.
    struct ColumnResizeStarted {
        uint64_t column = 0;
    };
    struct ColumnResized {
        uint64_t column = 0;
        float dx = 0;
    };
    struct ColumnResizeEnded {
        uint64_t column = 0;
    };
    using Value = std::variant<SelectPrevious, SelectNext, ScrollPageUp, ScrollPageDown, HeaderPressed,
                               RowDoubleClicked, RowPressed, Scrolled, RowButton, ResetScroll, ColumnResizeStarted,
                               ColumnResized, ColumnResizeEnded>;
    Value value;
};

// The preview pane's messages.
struct PreviewMessage {
    struct SelectViewportTab {};
    struct SelectTextTab {};
    struct SelectBinaryTab {};
    struct SelectAudioTab {};
    // An event of the viewport widget.
    struct Viewport {
        ViewportEvent input;
    };
    // The audio slider while it is dragged (seconds), and its release.
    struct SeekChanged {
        double seconds = 0;
    };
    struct SeekReleased {};
    struct Play {};
    struct Pause {};
    // A preview result for the pane; null when the job could not produce one.
    struct Loaded {
        std::shared_ptr<PreviewAsset> asset;
    };
    // The selection changed in the list while a pane is shown.
    struct PreviewSelection {};
    // The settings changed: the pane picks up volume, far clip and controls.
    struct SettingsChanged {};
    using Value = std::variant<SelectViewportTab, SelectTextTab, SelectBinaryTab, SelectAudioTab, Viewport,
                               SeekChanged, SeekReleased, Play, Pause, Loaded, PreviewSelection, SettingsChanged>;
    Value value;
};

// The messages of one window body.
struct BodyMessage {
    struct TogglePreview {};
    struct ShowPreview {};
    struct DetachPreview {};
    struct List {
        AssetListMessage message;
    };
    struct Preview {
        PreviewMessage message;
    };
    using Value = std::variant<TogglePreview, ShowPreview, DetachPreview, List, Preview>;
    Value value;
};

// The buttons of the main page's action row.
enum class MainAction : uint8_t { LoadGame = 0, LoadFile = 1, ExportSelected = 2, ExportAll = 3, Cancel = 4 };

// The settings page's sidebar entries.
enum class SettingsCategory : uint8_t {
    General = 0,
    Models = 1,
    Images = 2,
    Animations = 3,
    Sounds = 4,
    Preview = 5,
    Advanced = 6
};

struct SettingsMessage {
    struct Changed {
        Settings settings;
    };
    struct BrowseOutputDirectory {};
    struct OpenOutputDirectory {};
    struct OpenConfigFolder {};
    struct ApplyCustomScale {};
    struct CustomScaleInput {
        std::string text;
    };
    struct SelectCategory {
        SettingsCategory category = SettingsCategory::General;
    };
    using Value = std::variant<Changed, BrowseOutputDirectory, OpenOutputDirectory, OpenConfigFolder,
                               ApplyCustomScale, CustomScaleInput, SelectCategory>;
    Value value;
};

// The main window's messages.
struct MainMessage {
    struct Event {
        WindowEvent event;
    };
    struct SplashDone {};
    struct Header {
        HeaderMessage message;
    };
    struct Search {
        SearchMessage message;
    };
    struct Body {
        BodyMessage message;
    };
    struct Action {
        MainAction action = MainAction::LoadGame;
    };
    struct Settings {
        SettingsMessage message;
    };
    struct OpenFilesDialog {};
    struct ExportDirectoryDialog {};
    struct ShowMessage {
        std::string text;
    };
    using Value = std::variant<Event, SplashDone, Header, Search, Body, Action, Settings, OpenFilesDialog,
                               ExportDirectoryDialog, ShowMessage>;
    Value value;
};

struct Message {
    struct Noop {};
    struct WindowEvent {
        kelvor::WindowEvent event;
        WindowId window = 0;
    };
    struct WindowOpened {
        WindowId window = 0;
    };
    // The sender of the real message channel, replacing the placeholder.
    struct ControllerReady {
        MessageSender sender;
    };
    struct Splash {
        SplashMessage message;
    };
    struct Main {
        MainMessage message;
    };
    struct Preview {
        PreviewMessage message;
    };
    // For the separate preview window only.
    struct PreviewWindow {
        PreviewMessage message;
    };
    // A load job ended; an error text on failure; the files are absent for a
    // running-game load.
    struct LoadFinished {
        std::optional<std::string> error;
        std::optional<std::vector<std::filesystem::path>> files;
    };
    // Export progress in percent; `finished` marks the last message of a run.
    struct ExportProgress {
        uint32_t percent = 0;
        bool finished = false;
    };
    // The result of a preview request with the request's generation. Shared
    // so that copies of the message stay cheap; the one receiver may take
    // the asset out.
    struct PreviewLoaded {
        std::shared_ptr<PreviewAsset> asset;
        uint64_t generation = 0;
    };
    struct OpenPreviewWindow {};
    struct ClosePreviewWindow {};
    struct PreviewShortcut {};
    struct PreviewSelection {};
    struct PreviewRow {
        uint64_t row = 0;
        bool raw = false;
    };
    struct ExportAsset {
        uint64_t row = 0;
    };
    struct ExportSelected {};
    struct ExportAll {};
    struct CancelExport {};
    struct ExportDirectoryChosen {
        std::filesystem::path path;
    };
    struct CopyCell {
        uint64_t row = 0;
        uint64_t column = 0;
    };
    struct LoadFiles {
        std::vector<std::filesystem::path> files;
    };
    // Files were dropped on the main window.
    struct LoadDroppedFiles {};
    struct LoadLastFiles {};
    struct LoadRunningGame {};
    // A header press (a column) or the re-application of the order after a
    // load (none).
    struct SortColumn {
        std::optional<uint64_t> column;
    };
    struct ReloadPending {};

    // The variant index is the message's number.
    using Value = std::variant<Noop, WindowEvent, WindowOpened, ControllerReady, Splash, Main, Preview, PreviewWindow,
                               LoadFinished, ExportProgress, PreviewLoaded, OpenPreviewWindow, ClosePreviewWindow,
                               PreviewShortcut, PreviewSelection, PreviewRow, ExportAsset, ExportSelected, ExportAll,
                               CancelExport, ExportDirectoryChosen, CopyCell, LoadFiles, LoadDroppedFiles,
                               LoadLastFiles, LoadRunningGame, SortColumn, ReloadPending>;
    Value value;

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&value); }
    template <class T>
    T* get_if() noexcept { return std::get_if<T>(&value); }
};

// Wrappers for the nested messages, so callers need not spell every layer.
Message main_message(MainMessage::Value message);
Message to_message(HeaderMessage::Value message);
Message to_message(SearchMessage::Value message);
Message to_message(BodyMessage::Value message);
Message to_message(AssetListMessage::Value message);
Message to_message(SettingsMessage::Value message);
Message to_message(MainAction action);
Message window_event(WindowId window, WindowEvent::Value event);

// A sender whose channel has no receiver: what the application holds until
// the real channel exists. Everything sent through it is lost.
MessageSender placeholder_sender();

// Each pushes its message and wakes the receiver; a message through an
// absent sender or into a closed channel is dropped without a report.
void send_load_finished(const MessageSender& sender, std::optional<std::string> error,
                        std::optional<std::vector<std::filesystem::path>> files);
void send_export_progress(const MessageSender& sender, uint32_t percent);
// The last message of an export run: 100 percent, finished.
void send_export_finished(const MessageSender& sender);
void send_load_dropped_files(const MessageSender& sender);
// Sends Message::PreviewLoaded (declared with PreviewAsset in preview_asset.hpp):
// void send_message(const MessageSender&, PreviewAsset, uint64_t generation);

}  // namespace kelvor
