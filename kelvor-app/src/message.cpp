#include "kelvor/app/message.hpp"

namespace kelvor {

MessageSender placeholder_sender() {
    auto [sender, receiver] = make_channel<Message>();
    return std::move(sender);  // the receiver is dropped here: sends are lost
}

void send_load_finished(const MessageSender& sender, std::optional<std::string> error,
                        std::optional<std::vector<std::filesystem::path>> files) {
    sender.send(Message{Message::LoadFinished{std::move(error), std::move(files)}});
}

void send_export_progress(const MessageSender& sender, uint32_t percent) {
    sender.send(Message{Message::ExportProgress{percent, false}});
}

void send_export_finished(const MessageSender& sender) {
    sender.send(Message{Message::ExportProgress{100, true}});
}

void send_load_dropped_files(const MessageSender& sender) { sender.send(Message{Message::LoadDroppedFiles{}}); }

}  // namespace kelvor
