/*
 * Builds the application's Message values and sends them over a message channel. The send_ helpers
 * post load, export and drop events through a caller's MessageSender. The to_message overloads
 * wrap each component's message in its parent's variant until it reaches the top-level Message,
 * always through main_message.
 */
#include "kelvor/app/message.hpp"

namespace kelvor {

// Returns a sender that is still usable for code that needs one even when nobody reads its
// messages.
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
    // Completion goes out as an ExportProgress at 100 with the done flag set, so a receiver
    // handles one variant for both progress and the finish.
    sender.send(Message{Message::ExportProgress{100, true}});
}

void send_load_dropped_files(const MessageSender& sender) { sender.send(Message{Message::LoadDroppedFiles{}}); }

}  // namespace kelvor

namespace kelvor {

Message main_message(MainMessage::Value message) {
    return Message{Message::Main{MainMessage{std::move(message)}}};
}

Message to_message(HeaderMessage::Value message) {
    return main_message(MainMessage::Header{HeaderMessage{std::move(message)}});
}

Message to_message(SearchMessage::Value message) {
    return main_message(MainMessage::Search{SearchMessage{std::move(message)}});
}

Message to_message(BodyMessage::Value message) {
    return main_message(MainMessage::Body{BodyMessage{std::move(message)}});
}

Message to_message(AssetListMessage::Value message) {
    // Asset list messages are nested twice: List inside Body, then Body inside Main by the
    // BodyMessage overload.
    return to_message(BodyMessage::List{AssetListMessage{std::move(message)}});
}

Message to_message(SettingsMessage::Value message) {
    return main_message(MainMessage::Settings{SettingsMessage{std::move(message)}});
}

Message to_message(MainAction action) { return main_message(MainMessage::Action{action}); }

// The window id travels beside the event so the receiver can tell which window it came from.
Message window_event(WindowId window, WindowEvent::Value event) {
    return Message{Message::WindowEvent{WindowEvent{std::move(event)}, window}};
}

}  // namespace kelvor
