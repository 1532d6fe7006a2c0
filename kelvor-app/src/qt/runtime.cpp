/*
 * Connects the update loop to Qt: it gathers messages, runs them through the loop in turns queued
 * on the Qt event loop, and turns the loop's tasks and state back into windows, dialogs and
 * clipboard writes. Code on the GUI thread publishes into pending_, while other threads send
 * through the channel, whose wake hook reaches the runtime through the shared Wake record. Each
 * turn takes pending_ first, then the channel's backlog, plus the startup task exactly once. start
 * opens the channel and queues the first turn; shut_down, effective only once, stops every later
 * turn, removes both event filters and deletes the windows.
 */
#include "kelvor/app/qt/runtime.hpp"
#include "kelvor/app/settings.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>

#include <functional>

#include "kelvor/app/qt/icons.hpp"
#include "kelvor/app/update.hpp"

namespace kelvor::qt {

namespace {

// Takes the bytes as UTF-8 with an explicit length, so text with embedded zero bytes is not cut
// short.
QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// "Name (*.a *.b)": the display name, then the patterns Qt reads from the
// last parenthesised group.
QStringList name_filters(const std::vector<FileFilter>& filters) {
    // For example, a filter named Models with extensions fbx and obj becomes "Models (*.fbx
    // *.obj)".
    QStringList list;
    for (const FileFilter& filter : filters) {
        QStringList patterns;
        for (const std::string& ext : filter.extensions) patterns << QStringLiteral("*.") + qtext(ext);
        list << qtext(filter.name) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
    }
    // With no filters given, the dialog still gets one entry, which matches every file.
    if (list.isEmpty()) list << QStringLiteral("All Files (*)");
    return list;
}

// The folder itself when it exists, else its nearest existing parent, so a
// picker opens where the folder will be rather than in some default place.
std::filesystem::path existing_folder(std::filesystem::path folder) {
    // Errors from is_directory are kept in ec and ignored, so an unreadable path counts as missing
    // and the walk moves on to its parent.
    std::error_code ec;
    while (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::path parent = folder.parent_path();
        // At a root the parent equals the path itself; this stops the walk there. For example,
        // with only /home/u existing, /home/u/out/new walks up to /home/u.
        if (parent == folder) break;
        folder = std::move(parent);
    }
    return folder;
}

std::filesystem::path to_path(const QString& file) {
    // QFile::encodeName gives the file name in the local 8-bit file-system encoding, the same
    // bytes the OS uses for that path.
    const QByteArray bytes = QFile::encodeName(file);
    return std::filesystem::path(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Installed on the application, it sees key events for every object before they are delivered.
class ModifierFilter final : public QObject {
public:
    explicit ModifierFilter(std::function<void(QObject*, QEvent*)> on_key) : on_key_(std::move(on_key)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returns false, so the event still reaches its target; the filter only observes.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) on_key_(watched, event);
        return false;
    }

private:
    std::function<void(QObject*, QEvent*)> on_key_;
};

// Hands on every native window the window system reports destroyed.
class NativeWindowWatch final : public QAbstractNativeEventFilter {
public:
    explicit NativeWindowWatch(std::function<void(WId)> on_destroyed) : on_destroyed_(std::move(on_destroyed)) {}
    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) override {
        // A zero WId means the event was not a destroy notice.
        if (const WId window = destroyed_native_window(event_type, message)) on_destroyed_(window);
        return false;
    }

private:
    std::function<void(WId)> on_destroyed_;
};

}  // namespace

// The wake-up hook outlives the runtime inside the channel; it reaches the
// runtime only while the runtime is alive.
struct QtRuntime::Wake {
    // Guards runtime against the wake hook reading it on another thread while shut_down clears it.
    std::mutex mutex;
    QtRuntime* runtime = nullptr;
};

// loop_ is given *this, so the loop reaches the runtime from the start; wake_ points back at this
// runtime until shut_down.
QtRuntime::QtRuntime(AppState state) : loop_(std::move(state), *this), wake_(std::make_shared<Wake>()) {
    wake_->runtime = this;
    modifier_filter_ =
        std::make_unique<ModifierFilter>([this](QObject* watched, QEvent* event) { track_modifiers(watched, event); });
    // Both filters are removed in shut_down, before the runtime they call back into is gone.
    qApp->installEventFilter(modifier_filter_.get());
    native_filter_ = std::make_unique<NativeWindowWatch>([this](WId native) { native_window_destroyed(native); });
    qApp->installNativeEventFilter(native_filter_.get());
}

// shut_down does nothing if it has already run, so an explicit call before destruction is
// harmless.
QtRuntime::~QtRuntime() { shut_down(); }

void QtRuntime::start(Task startup) {
    // The channel is made per run: the receiver stays here, and the sender goes to the update in
    // the first message.
    auto [sender, receiver] = make_channel<Message>();
    receiver_ = std::move(receiver);
    // The hook captures the shared Wake rather than this, so a send after the runtime is gone only
    // finds a null pointer.
    receiver_.set_wake([wake = wake_] {
        std::lock_guard lock(wake->mutex);
        if (wake->runtime) wake->runtime->schedule_turn();
    });
    // Stays pending until the first turn, which hands it to the loop together with the first
    // messages.
    startup_ = std::move(startup);
    // The first message of the run: the sender of the real channel.
    pending_.push_back(Message{Message::ControllerReady{std::move(sender)}});
    schedule_turn();
}

void QtRuntime::publish(Message message) {
    // After shut_down, messages from windows and filters are dropped rather than queued for a turn
    // that never runs.
    if (shut_down_) return;
    pending_.push_back(std::move(message));
    schedule_turn();
}

void QtRuntime::schedule_turn() {
    // Called from any thread; at most one turn is queued at a time.
    if (turn_scheduled_.exchange(true)) return;
    // Queued on context_, so the turn runs later on the thread context_ lives in, never inside the
    // caller's stack.
    QMetaObject::invokeMethod(&context_, [this] { run_turn(); }, Qt::QueuedConnection);
}

void QtRuntime::run_turn() {
    // Cleared before the messages are taken, so anything published during this turn queues a fresh
    // turn rather than being left waiting.
    turn_scheduled_.store(false);
    // Messages are left where they are once the loop has asked to exit.
    if (shut_down_ || loop_.exit_requested()) return;
    // Moving leaves pending_ in an unspecified state; clear makes it empty for the next publish.
    std::vector<Message> messages = std::move(pending_);
    pending_.clear();
    // Messages from the GUI thread come before those sent from other threads within one turn.
    for (Message& message : receiver_.drain()) messages.push_back(std::move(message));
    Task startup = std::move(startup_);
    // Hands the startup task on only once; later turns pass Task::none().
    startup_ = Task::none();
    loop_.run_turn(std::move(messages), std::move(startup));
}

AppWindow* QtRuntime::window(WindowId id) const {
    auto it = windows_.find(id);
    // The QPointer yields null once Qt has deleted the window, so a window closed from outside
    // reads as absent.
    return it == windows_.end() ? nullptr : it->second.data();
}

void QtRuntime::open_window(const Task::OpenWindow& open) {
    const AppState& s = loop_.state();
    AppWindow* window = nullptr;
    // The kind of window follows from its id: the state's main and splash ids, and any other id
    // becomes a preview.
    if (open.window == s.main_window_id)
        window = new MainWindow(open.window, *this);
    else if (open.window == s.splash_window_id)
        window = new SplashWindow(open.window, *this);
    else
        window = new PreviewWindow(open.window, *this);

    const WindowSettings& ws = open.settings;
    Qt::WindowFlags flags = Qt::Window;
    if (!ws.decorations) flags |= Qt::FramelessWindowHint;
    // A window without a taskbar entry.
    if (!ws.in_taskbar) flags |= Qt::Tool;
    window->setWindowFlags(flags);
    window->resize(static_cast<int>(ws.width), static_cast<int>(ws.height));
    window->setMinimumSize(static_cast<int>(ws.min_width), static_cast<int>(ws.min_height));
    // Pins the size to width by height, which overrides the minimum set above.
    if (!ws.resizable) window->setFixedSize(static_cast<int>(ws.width), static_cast<int>(ws.height));
    window->setAcceptDrops(ws.accepts_drops);
    window->setWindowTitle(qtext(app_title(s, open.window)));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the frame on the part of the primary screen not taken by panels. Without a
        // primary screen, the window keeps Qt's default position.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    windows_[open.window] = window;
    // The window is filled from the state before it is first shown, so it never appears empty.
    window->sync(s);
    if (ws.visible) window->show();
    // The window exists now, shown or not.
    publish(window_event(open.window, WindowEvent::Opened{}));
}

void QtRuntime::perform(Task task, AppState& state) {
    std::visit(
        [&](auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, Task::OpenWindow>) {
                open_window(op);
            } else if constexpr (std::is_same_v<T, Task::CloseWindow>) {
                // A close for an id the runtime does not hold, already closed or never opened,
                // does nothing.
                auto it = windows_.find(op.window);
                if (it == windows_.end()) return;
                QPointer<AppWindow> window = it->second;
                // Forgotten before it is closed, so the native destroy notice that follows matches
                // no entry and publishes no second Closed.
                windows_.erase(it);
                // The preview pane lets go of its viewport before the window goes away.
                if (auto* preview = dynamic_cast<PreviewWindow*>(window.data())) preview->detach();
                if (window) {
                    window->close();
                    // deleteLater waits until control is back in the event loop, so code further
                    // up the stack can still touch the window.
                    window->deleteLater();
                }
            } else if constexpr (std::is_same_v<T, Task::SetWindowed>) {
                if (AppWindow* window = this->window(op.window)) {
                    window->showNormal();
                    window->raise();
                    window->activateWindow();
                }
            } else if constexpr (std::is_same_v<T, Task::SetWindowIcon>) {
                if (AppWindow* window = this->window(op.window)) window->setWindowIcon(app_window_icon());
            } else if constexpr (std::is_same_v<T, Task::ShowMessageDialog>) {
                // The owner is null when the id names no open window; the box is then a top-level
                // dialog.
                auto* box = new QMessageBox(QMessageBox::Warning, qtext(op.title), qtext(op.text), QMessageBox::Ok,
                                            this->window(op.owner));
                box->setAttribute(Qt::WA_DeleteOnClose);
                // open shows the box window-modal and returns at once, so the turn is not blocked;
                // the box deletes itself on close.
                box->open();
            } else if constexpr (std::is_same_v<T, Task::PickFilesDialog>) {
                auto* dialog = new QFileDialog(this->window(op.owner), qtext(op.title));
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->setFileMode(QFileDialog::ExistingFiles);
                dialog->setAcceptMode(QFileDialog::AcceptOpen);
                // The entry shows each filter's name as it is given; the
                // patterns Qt needs stay hidden behind it.
                dialog->setOption(QFileDialog::HideNameFilterDetails, true);
                dialog->setNameFilters(name_filters(op.filters));
                // For example, a first filter with extensions fbx and obj makes fbx the default
                // suffix.
                if (!op.filters.empty() && !op.filters.front().extensions.empty())
                    dialog->setDefaultSuffix(qtext(op.filters.front().extensions.front()));
                // Cancelling sends nothing; the sender goes with the dialog.
                QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                                 [sender = std::move(op.sender)](const QStringList& files) {
                                     // Each chosen file is converted to a path, and all of them go
                                     // out in one LoadFiles message.
                                     if (files.isEmpty()) return;
                                     std::vector<std::filesystem::path> paths;
                                     for (const QString& file : files) paths.push_back(to_path(file));
                                     sender.send(Message{Message::LoadFiles{std::move(paths)}});
                                 });
                dialog->open();
            } else if constexpr (std::is_same_v<T, Task::PickFolderDialog>) {
                auto* dialog = new QFileDialog(this->window(op.owner), qtext(op.title));
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->setFileMode(QFileDialog::Directory);
                dialog->setOption(QFileDialog::ShowDirsOnly, true);
                // The default export folder is the program's own: made now,
                // the picker opens inside it even before the first export.
                std::error_code made;
                // The error is left in made; when creation fails, existing_folder below still
                // finds the nearest folder that exists.
                if (op.start && *op.start == default_output_directory())
                    std::filesystem::create_directories(*op.start, made);
                // Without a start folder, the dialog keeps Qt's default directory.
                if (op.start)
                    dialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(existing_folder(*op.start).string())));
                QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                                 [sender = std::move(op.sender)](const QString& folder) {
                                     // Only a non-empty choice is sent; cancelling emits nothing,
                                     // and the sender is destroyed with the dialog.
                                     if (folder.isEmpty()) return;
                                     sender.send(Message{Message::ExportDirectoryChosen{to_path(folder)}});
                                 });
                dialog->open();
            } else if constexpr (std::is_same_v<T, Task::WriteClipboard>) {
                if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(qtext(op.text));
            } else if constexpr (std::is_same_v<T, Task::FocusWidget>) {
                // The task names a widget, not a window, so every window is asked and each one
                // acts only on a widget id it owns.
                for (auto& [id, window] : windows_)
                    if (window) window->focus_widget(op.widget);
            } else if constexpr (std::is_same_v<T, Task::SelectAllText>) {
                for (auto& [id, window] : windows_)
                    if (window) window->select_all(op.widget);
            } else if constexpr (std::is_same_v<T, Task::ScrollTo>) {
                for (auto& [id, window] : windows_)
                    if (window) window->scroll_to(op.widget, op.y, op.x);
            } else if constexpr (std::is_same_v<T, Task::Exit>) {
                for (auto& [id, window] : windows_)
                    if (window) window->hide();
                // Hides every window first, then makes app->exec return with code 0; teardown of
                // the windows comes later in shut_down.
                QCoreApplication::exit(0);
            }
        },
        task.value);
    (void)state;
}

void QtRuntime::sync(const AppState& state) {
    // Windows whose record is gone (a closed separate preview) close too.
    for (auto it = windows_.begin(); it != windows_.end();) {
        const WindowId id = it->first;
        // A window is kept only while the state names it: the main id, the splash id, or the id of
        // the current separate preview.
        const bool known = id == state.main_window_id || id == state.splash_window_id ||
                           (state.separate_preview && state.separate_preview->window_id == id);
        if (!known) {
            QPointer<AppWindow> window = it->second;
            // erase returns the next entry, so the loop goes on without the usual increment.
            it = windows_.erase(it);
            if (auto* preview = dynamic_cast<PreviewWindow*>(window.data())) preview->detach();
            if (window) {
                window->hide();
                window->deleteLater();
            }
            continue;
        }
        if (it->second) {
            // Titles are set again on every sync, since app_title depends on the state.
            it->second->setWindowTitle(qtext(app_title(state, id)));
            it->second->sync(state);
        }
        ++it;
    }
}

void QtRuntime::track_modifiers(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Key events for objects that are not widgets, such as the application itself, are ignored.
    if (!widget) return;
    auto* window = dynamic_cast<AppWindow*>(widget->window());
    // Events are attributed to the top-level AppWindow holding the widget; id 0 is skipped.
    if (!window || window->window_id() == 0) return;
    const uint32_t bits = modifier_bits_of(*static_cast<QKeyEvent*>(event));
    // Only changes are published, so a held Shift that repeats does not send the same bits again
    // and again.
    if (bits == window->reported_modifiers) return;
    window->reported_modifiers = bits;
    publish(window_event(window->window_id(), WindowEvent::ModifiersChanged{bits}));
}

void QtRuntime::native_window_destroyed(WId native) {
    // A window destroyed from outside counts as closed: its update lets it go
    // as after a close request. The runtime forgets a window before it takes
    // the window down itself, so its own closes never arrive here, and a
    // window whose native window Qt has made anew carries another id.
    for (auto& [id, window] : windows_)
        if (window && window->internalWinId() == native) publish(window_event(id, WindowEvent::Closed{}));
}

void QtRuntime::shut_down() {
    // The flag makes the call idempotent and also stops publish and run_turn.
    if (shut_down_) return;
    shut_down_ = true;
    {
        std::lock_guard lock(wake_->mutex);
        // From here on, a send from another thread wakes nothing, and the channel may outlive the
        // runtime.
        wake_->runtime = nullptr;
    }
    // qApp can already be gone when the runtime dies after the application; the filters are then
    // not removed.
    if (modifier_filter_ && qApp) qApp->removeEventFilter(modifier_filter_.get());
    if (native_filter_ && qApp) qApp->removeNativeEventFilter(native_filter_.get());
    // Deletes at once rather than later, since no event loop may run again; a window Qt already
    // deleted gives null, and deleting null is a no-op.
    for (auto& [id, window] : windows_) delete window.data();
    windows_.clear();
}

}  // namespace kelvor::qt
