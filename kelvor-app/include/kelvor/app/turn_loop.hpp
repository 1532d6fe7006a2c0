#pragma once
// One turn of the application: the messages of the turn are handled in
// order, messages that tasks yield at once are appended and handled in the
// same turn, the other operations go to the window shell as they come, and
// the windows are synchronised once at the end.

#include <deque>
#include <vector>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/app/task.hpp"

namespace kelvor {

// What carries the tasks out: the Qt runtime, or a recorder in tests.
class TaskPerformer {
public:
    virtual ~TaskPerformer() = default;
    // Any task but None, Deliver and Batch.
    virtual void perform(Task task, AppState& state) = 0;
    // Called once at the end of every turn.
    virtual void sync(const AppState& state) = 0;
};

class TurnLoop {
public:
    TurnLoop(AppState state, TaskPerformer& performer) : state_(std::move(state)), performer_(performer) {}

    // Runs `startup` and then the messages, as one turn.
    void run_turn(std::vector<Message> messages, Task startup = Task::none());

    // True once a task asked the program to end; later messages are dropped.
    bool exit_requested() const noexcept { return exit_requested_; }
    AppState& state() noexcept { return state_; }
    const AppState& state() const noexcept { return state_; }

private:
    void execute(Task task, std::deque<Message>& queue);

    AppState state_;
    TaskPerformer& performer_;
    bool exit_requested_ = false;
};

}  // namespace kelvor
