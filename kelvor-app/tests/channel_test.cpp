/*
 * Tests the message channel: order from one sender and from many, a wake callback that fires only
 * when a send finds the queue empty, sends dropped when no receiver exists, closing once the last
 * sender is gone, and a sender carried inside a message.
 */
#include "kelvor/app/message.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kelvor {
namespace {

// Used only on messages the test knows are ExportProgress.
uint32_t percent_of(const Message& m) { return m.get_if<Message::ExportProgress>()->percent; }

TEST(Channel, ManyMessagesArriveInOrderWithOneWake) {
    auto [sender, receiver] = make_channel<Message>();
    std::atomic<int> wakes{0};
    receiver.set_wake([&] { ++wakes; });
    std::thread job([sender = sender] {
        for (uint32_t i = 0; i < 250; ++i) send_export_progress(sender, i);
    });
    // Joining first leaves all 250 messages queued and undrained. Only the first found the queue
    // empty, so wakes is 1.
    job.join();
    EXPECT_EQ(wakes.load(), 1) << "only the send into an empty queue wakes the receiver";
    auto messages = receiver.drain();
    ASSERT_EQ(messages.size(), 250u);
    for (uint32_t i = 0; i < 250; ++i) EXPECT_EQ(percent_of(messages[i]), i);
    send_export_finished(sender);
    // The drain emptied the queue, so the next send wakes the receiver again.
    EXPECT_EQ(wakes.load(), 2);
}

TEST(Channel, SendersFromManyThreadsKeepTheirOwnOrder) {
    auto [sender, receiver] = make_channel<Message>();
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([t, s = sender] {
            // Each value t*1000+i carries its thread, which dividing by 1000 recovers.
            for (uint32_t i = 0; i < 100; ++i) send_export_progress(s, t * 1000 + i);
        });
    for (auto& t : threads) t.join();
    std::vector<uint32_t> last(4, 0);
    std::vector<int> count(4, 0);
    while (auto m = receiver.try_recv()) {
        const uint32_t v = percent_of(*m);
        const uint32_t t = v / 1000;
        // A thread's first value has nothing to compare with; each later value must be greater.
        if (count[t]++ > 0) {
            EXPECT_GT(v, last[t]);
        }
        last[t] = v;
    }
    EXPECT_EQ(count, (std::vector<int>{100, 100, 100, 100}));
}

TEST(Channel, SendsAfterTheReceiverIsGoneAreDropped) {
    MessageSender placeholder = placeholder_sender();
    EXPECT_FALSE(placeholder.send(Message{Message::LoadDroppedFiles{}}));
    send_load_dropped_files(placeholder);  // no effect, no failure

    MessageSender absent;
    EXPECT_TRUE(absent.is_absent());
    EXPECT_FALSE(absent.send(Message{Message::LoadDroppedFiles{}}));

    auto [sender, receiver] = make_channel<Message>();
    MessageSender clone = sender;
    { MessageReceiver gone = std::move(receiver); }
    EXPECT_FALSE(clone.send(Message{Message::ExportProgress{1, false}}));
}

TEST(Channel, ClosesWhenTheLastSenderIsDropped) {
    auto [sender, receiver] = make_channel<Message>();
    {
        MessageSender clone = sender;
        send_load_finished(clone, std::string("bad file"), std::nullopt);
        // The clone is now the last sender, so the channel stays open.
        sender = MessageSender();
        EXPECT_FALSE(receiver.is_closed());
    }
    EXPECT_TRUE(receiver.is_closed());
    // A message queued before the close can still be received.
    auto first = receiver.recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->get_if<Message::LoadFinished>()->error, "bad file");
    EXPECT_FALSE(receiver.recv()) << "closed and empty: recv returns at once";
}

TEST(Channel, ControllerReadyCarriesASenderOfTheSameChannel) {
    auto [sender, receiver] = make_channel<Message>();
    // The sender inside the message is a copy of the one that sent it, so it sends into the same
    // queue.
    sender.send(Message{Message::ControllerReady{sender}});
    auto ready = receiver.try_recv();
    ASSERT_TRUE(ready && ready->is<Message::ControllerReady>());
    MessageSender installed = ready->get_if<Message::ControllerReady>()->sender;
    send_export_progress(installed, 7);
    EXPECT_EQ(percent_of(*receiver.try_recv()), 7u);
}

}  // namespace
}  // namespace kelvor
