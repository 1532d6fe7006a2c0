#pragma once
// The application's message set and the channel that carries it to the main
// thread. Background jobs and dialog threads report only through messages.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvor/app/channel.hpp"

namespace kelvor {

struct Message;
struct PreviewAsset;  // kelvor/app/preview_asset.hpp

using MessageSender = Sender<Message>;
using MessageReceiver = Receiver<Message>;

struct Message {
    // The sender of the real message channel, replacing the placeholder.
    struct ControllerReady {
        MessageSender sender;
    };
    // A load job ended; an error text on failure.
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
    // Files were dropped on the main window.
    struct LoadDroppedFiles {};

    using Value = std::variant<ControllerReady, LoadFinished, ExportProgress, PreviewLoaded, LoadDroppedFiles>;
    Value value;

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&value); }
    template <class T>
    T* get_if() noexcept { return std::get_if<T>(&value); }
};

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
