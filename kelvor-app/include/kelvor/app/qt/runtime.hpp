#pragma once
// Carries the application out on Qt: owns the turn loop and its state,
// drains the message channel on the Qt thread (woken by a queued call when
// the channel goes from empty to non-empty), runs the tasks (windows,
// dialogs, clipboard, widget operations) and synchronises every window once
// per turn.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kelvor/app/qt/message_sink.hpp"
#include "kelvor/app/qt/windows.hpp"
#include "kelvor/app/turn_loop.hpp"

namespace kelvor::qt {

class QtRuntime final : public TaskPerformer, public MessageSink {
public:
    explicit QtRuntime(AppState state);
    ~QtRuntime() override;
    QtRuntime(const QtRuntime&) = delete;
    QtRuntime& operator=(const QtRuntime&) = delete;

    // Creates the message channel and schedules the first turn: the start-up
    // task, then Message::ControllerReady with the channel's sender.
    void start(Task startup);

    // Messages of user input, handled together in the next turn.
    void publish(Message message) override;

    void perform(Task task, AppState& state) override;
    void sync(const AppState& state) override;

    const AppState& state() const noexcept { return loop_.state(); }
    AppState& state() noexcept { return loop_.state(); }
    bool exit_requested() const noexcept { return loop_.exit_requested(); }
    AppWindow* window(WindowId id) const;

    // Ends the run: stops the wake-ups and closes the windows. The state
    // (with the channel's last sender) stays until the runtime is destroyed.
    void shut_down();

private:
    struct Wake;
    void schedule_turn();
    void run_turn();
    void open_window(const Task::OpenWindow& open);
    void track_modifiers(QObject* watched, QEvent* event);
    void native_window_destroyed(WId native);

    QObject context_;
    TurnLoop loop_;
    MessageReceiver receiver_;
    std::shared_ptr<Wake> wake_;
    std::atomic<bool> turn_scheduled_{false};
    std::vector<Message> pending_;
    Task startup_ = Task::none();
    std::map<WindowId, QPointer<AppWindow>> windows_;
    std::unique_ptr<QObject> modifier_filter_;
    std::unique_ptr<QAbstractNativeEventFilter> native_filter_;
    bool shut_down_ = false;
};

}  // namespace kelvor::qt
