#pragma once
// Where the views hand the messages of user input: the runtime collects them
// and handles them in its next turn.

#include "kelvor/app/message.hpp"

namespace kelvor::qt {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void publish(Message message) = 0;
};

}  // namespace kelvor::qt
