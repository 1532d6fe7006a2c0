#include "kelvor/app/turn_loop.hpp"

#include "kelvor/app/update.hpp"

namespace kelvor {

void TurnLoop::execute(Task task, std::deque<Message>& queue) {
    if (auto* deliver = std::get_if<Task::Deliver>(&task.value)) {
        queue.push_back(std::move(deliver->message));
        return;
    }
    if (auto* batch = std::get_if<Task::Batch>(&task.value)) {
        for (Task& inner : batch->tasks) {
            if (exit_requested_) return;
            execute(std::move(inner), queue);
        }
        return;
    }
    if (task.is_none()) return;
    if (std::holds_alternative<Task::Exit>(task.value)) exit_requested_ = true;
    performer_.perform(std::move(task), state_);
}

void TurnLoop::run_turn(std::vector<Message> messages, Task startup) {
    if (exit_requested_) return;
    // The turn's messages are handled in order from where they arrived;
    // messages the updates chain go to a queue that is handled after them,
    // in the order they were chained. Moving a large drop into the queue
    // first would only cost fresh memory for every message.
    std::deque<Message> queue;
    execute(std::move(startup), queue);
    for (size_t i = 0; i < messages.size() && !exit_requested_; ++i)
        execute(update(state_, std::move(messages[i])), queue);
    while (!queue.empty() && !exit_requested_) {
        Message message = std::move(queue.front());
        queue.pop_front();
        execute(update(state_, std::move(message)), queue);
    }
    if (!exit_requested_) performer_.sync(state_);
}

}  // namespace kelvor
