#include "kelvor/app/asset_exporter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "app/fake_game.hpp"

namespace kelvor {
namespace {

using test::FakeAsset;
using test::FakeGame;
using namespace std::chrono_literals;

struct Progress {
    uint32_t percent;
    bool finished;
    bool operator==(const Progress&) const = default;
};

std::vector<Progress> progress_of(MessageReceiver& receiver) {
    std::vector<Progress> out;
    for (auto& m : receiver.drain()) {
        auto* p = m.get_if<Message::ExportProgress>();
        EXPECT_NE(p, nullptr);
        if (p) out.push_back({p->percent, p->finished});
    }
    return out;
}

FakeAsset named(std::string name) {
    FakeAsset a;
    a.name = std::move(name);
    return a;
}

// Exports `rows` from the test thread (outside the pool, so every pool
// thread is free for the asset jobs) and returns the messages.
std::vector<Progress> run_export(const FakeGame& game, std::vector<uint64_t> rows) {
    auto [sender, receiver] = make_channel<Message>();
    game.begin_export();
    game.export_assets(default_settings(), sender, std::move(rows));
    return progress_of(receiver);
}

// Waits (bounded) until `done` holds; a hook that never sees it gives up so
// a broken exporter fails the test instead of hanging it.
template <class F>
void wait_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

TEST(Exporter, ProgressPercent) {
    const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
        {0, 3, 0}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {5, 3, 100}, {1, 1000000, 0}, {7, 7, 100}, {0, 0, 0}};
    for (auto [done, total, percent] : cases) EXPECT_EQ(progress_percent(done, total), percent) << done << "/" << total;
}

TEST(Exporter, EmptyRunSendsOnlyFinished) {
    FakeGame game;
    EXPECT_EQ(run_export(game, {}), (std::vector<Progress>{{100, true}}));
}

TEST(Exporter, MessagesAndStatusesOfARun) {
    FakeGame game;
    game.add(1, named("a"));
    auto placeholder = named("p");
    placeholder.status_word.store(AssetStatus::Placeholder);
    game.add(2, placeholder);
    game.add(3, named("c"));

    auto messages = run_export(game, {0, 1, 2});
    // The placeholder sends one message, each other asset two; one job ends at 100.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages.back(), (Progress{100, true}));
    EXPECT_EQ(std::count(messages.begin(), messages.end() - 1, Progress{100, false}), 1);
    for (auto it = messages.begin(); it != messages.end() - 1; ++it) {
        EXPECT_FALSE(it->finished);
        EXPECT_TRUE(it->percent == 0 || it->percent == 33 || it->percent == 66 || it->percent == 100);
    }
    EXPECT_EQ(game.asset(1).status(), AssetStatus::Exported);
    EXPECT_EQ(game.asset(2).status(), AssetStatus::Placeholder);
    EXPECT_EQ(game.asset(3).status(), AssetStatus::Exported);
    auto exported = game.data().exported_ids();
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<uint64_t>{1, 3}));
}

TEST(Exporter, FailuresThrowsAndSkippedAssets) {
    FakeGame game;
    auto failing = named("fails");
    failing.export_result = false;
    game.add(1, failing);
    auto throwing = named("throws");
    throwing.export_throws = true;
    game.add(2, throwing);
    auto unsupported = named("unsupported");
    unsupported.status_word.store(AssetStatus::NotSupported);
    game.add(3, unsupported);
    auto again = named("exported before");
    again.status_word.store(AssetStatus::Error);
    game.add(4, again);

    // Row 9 is not listed (a stale index): skipped, not counted.
    auto messages = run_export(game, {0, 1, 2, 3, 9});
    EXPECT_EQ(messages.size(), 2u + 2u + 1u + 2u + 1u);
    EXPECT_EQ(messages.back(), (Progress{100, true}));
    EXPECT_EQ(game.asset(1).status(), AssetStatus::Error);
    EXPECT_EQ(game.asset(2).status(), AssetStatus::Error);
    EXPECT_EQ(game.asset(3).status(), AssetStatus::NotSupported);
    EXPECT_EQ(game.asset(4).status(), AssetStatus::Exported);
}

TEST(Exporter, RowsGoThroughTheFilter) {
    FakeGame game;
    for (uint64_t id = 1; id <= 3; ++id) game.add(id, named("n" + std::to_string(id)));
    game.set_filter(std::vector<size_t>{2, 1, 0});
    run_export(game, {0});
    EXPECT_EQ(game.data().exported_ids(), (std::vector<uint64_t>{3}));
    EXPECT_EQ(game.asset(1).status(), AssetStatus::Loaded);
}

TEST(Exporter, InFlightLimitIsReachedAndNeverExceeded) {
    FakeGame game;
    const int limit = static_cast<int>(export_slot_limit());
    EXPECT_EQ(export_slot_limit(), worker_thread_count());
    auto& data = game.data();
    std::vector<uint64_t> rows;
    for (uint64_t id = 1; id <= 24; ++id) {
        auto a = named("a" + std::to_string(id));
        // Held until `limit` exports run at once.
        a.during_export = [&data, limit](const FakeAsset&, const test::FakeContext&) {
            wait_until([&] { return data.max_in_flight.load() >= limit; });
        };
        game.add(id, a);
        rows.push_back(id - 1);
    }
    auto messages = run_export(game, rows);
    EXPECT_EQ(data.max_in_flight.load(), limit);
    EXPECT_EQ(messages.size(), 24u * 2 + 1);
    EXPECT_EQ(data.exported_ids().size(), 24u);
}

// As the application runs it: the whole export is itself a pool job, and the
// game's export runs parallel loops of its own on the pool.
TEST(Exporter, RunsAsAPoolJob) {
    FakeGame game;
    for (uint64_t id = 1; id <= 40; ++id) {
        auto a = named("a" + std::to_string(id));
        a.during_export = [](const FakeAsset&, const test::FakeContext&) {
            std::atomic<int> sum{0};
            tbb::parallel_for(0, 64, [&](int i) { sum += i; });
            if (sum != 2016) throw std::logic_error("parallel step lost work");
        };
        game.add(id, a);
    }
    std::vector<uint64_t> rows(40);
    for (uint64_t r = 0; r < 40; ++r) rows[r] = r;
    auto [sender, receiver] = make_channel<Message>();
    game.begin_export();
    spawn_job([&game, sender = sender, rows] { game.export_assets(default_settings(), sender, rows); });
    sender = MessageSender();
    std::vector<Progress> messages;
    while (auto m = receiver.recv_for(30s)) {
        auto* p = m->get_if<Message::ExportProgress>();
        ASSERT_NE(p, nullptr);
        messages.push_back({p->percent, p->finished});
        if (p->finished) break;
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Progress{100, true}));
    EXPECT_EQ(messages.size(), 40u * 2 + 1);
    for (uint64_t id = 1; id <= 40; ++id) EXPECT_EQ(game.asset(id).status(), AssetStatus::Exported) << id;
}

// Collects the progress of an export started as a pool job, as the
// application starts it, until the finished message (bounded).
std::vector<Progress> export_as_pool_job(const FakeGame& game, std::vector<uint64_t> rows) {
    auto [sender, receiver] = make_channel<Message>();
    game.begin_export();
    spawn_job([&game, sender = sender, rows] { game.export_assets(default_settings(), sender, rows); });
    sender = MessageSender();
    std::vector<Progress> messages;
    while (auto m = receiver.recv_for(60s)) {
        auto* p = m->get_if<Message::ExportProgress>();
        if (p) messages.push_back({p->percent, p->finished});
        if (p && p->finished) break;
    }
    return messages;
}

// Scheduling keeps no pool thread from exporting: started as a pool job the
// run still reaches its in-flight limit, and with a single worker thread it
// still exports every asset.
TEST(Exporter, SchedulingHoldsNoPoolThread) {
    const int limit = static_cast<int>(export_slot_limit());
    {
        FakeGame game;
        auto& data = game.data();
        std::vector<uint64_t> rows;
        for (uint64_t id = 1; id <= 12; ++id) {
            auto a = named("a" + std::to_string(id));
            a.during_export = [&data, limit](const FakeAsset&, const test::FakeContext&) {
                wait_until([&] { return data.max_in_flight.load() >= limit; });
            };
            game.add(id, a);
            rows.push_back(id - 1);
        }
        auto messages = export_as_pool_job(game, rows);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), (Progress{100, true}));
        EXPECT_EQ(data.max_in_flight.load(), limit);
    }
    {
        // The oneTBB limit counts the workers plus one outside thread.
        tbb::global_control one_worker(tbb::global_control::max_allowed_parallelism, 2);
        FakeGame game;
        for (uint64_t id = 1; id <= 6; ++id) game.add(id, named("a" + std::to_string(id)));
        auto messages = export_as_pool_job(game, {0, 1, 2, 3, 4, 5});
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), (Progress{100, true}));
        EXPECT_EQ(messages.size(), 6u * 2 + 1);
        for (uint64_t id = 1; id <= 6; ++id) EXPECT_EQ(game.asset(id).status(), AssetStatus::Exported) << id;
    }
}

TEST(Exporter, PendingIdsAreExportedOnceEach) {
    FakeGame game;
    constexpr uint64_t kWorldA = 1, kWorldB = 2, kModel1 = 3, kModel2 = 4, kModel3 = 5, kMissing = 77;
    auto world_a = named("world_a");
    world_a.queue_ids = {kModel1, kModel2};
    game.add(kWorldA, world_a);
    auto world_b = named("world_b");
    world_b.queue_ids = {kModel2, kModel3, kMissing, kWorldA};
    game.add(kWorldB, world_b);
    game.add(kModel1, named("model_1"));
    game.add(kModel2, named("model_2"), /*listed=*/false);
    game.add(kModel3, named("model_3"), /*listed=*/false);

    // Rows: both worlds and model 1 (asked for again by world A).
    auto messages = run_export(game, {0, 1, 2});
    auto exported = game.data().exported_ids();
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<uint64_t>{kWorldA, kWorldB, kModel1, kModel2, kModel3}));
    // Model 2, model 3 and the missing id raise the total to 6; the missing
    // one sends a single message.
    EXPECT_EQ(messages.size(), 5u * 2 + 1 + 1);
    // (An earlier job may also have reached 100 before the pending ids
    // raised the total.)
    EXPECT_EQ(messages.back(), (Progress{100, true}));
    for (uint64_t id : {kModel2, kModel3}) EXPECT_EQ(game.asset(id).status(), AssetStatus::Exported);
}

// The assets of one run share its file table: a file every asset asks for
// is written by one of them and the others get that outcome; the next run
// has a table of its own and writes it again.
TEST(Exporter, RunFilesAreSharedWithinARunOnly) {
    FakeGame game;
    std::atomic<int> writes{0};
    std::atomic<int> written_outcomes{0};
    for (uint64_t id = 1; id <= 8; ++id) {
        auto a = named("a" + std::to_string(id));
        a.during_export = [&](const FakeAsset&, const test::FakeContext& context) {
            const RunFileOutcome& outcome = context.run_files->file({"shared/texture.png", "texture"}, [&] {
                writes.fetch_add(1);
                return RunFileOutcome::write_failed("cannot write");
            });
            if (outcome == RunFileOutcome::write_failed("cannot write")) written_outcomes.fetch_add(1);
        };
        game.add(id, a);
    }
    run_export(game, {0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(writes.load(), 1);
    EXPECT_EQ(written_outcomes.load(), 8);
    run_export(game, {0, 1, 2});
    EXPECT_EQ(writes.load(), 2);
    EXPECT_EQ(written_outcomes.load(), 11);
}

TEST(Exporter, CancelBeforeTheRunStartsOneAsset) {
    FakeGame game;
    for (uint64_t id = 1; id <= 6; ++id) game.add(id, named("a" + std::to_string(id)));
    auto [sender, receiver] = make_channel<Message>();

    // A cancel left from an earlier run is cleared when an export is started.
    game.cancel_export();
    game.begin_export();
    // Cancel pressed after the start, before the job reaches the loop: the
    // first asset is started, then the flag is seen.
    game.cancel_export();
    game.export_assets(default_settings(), sender, {0, 1, 2, 3, 4, 5});
    auto messages = progress_of(receiver);
    EXPECT_EQ(game.data().exported_ids(), (std::vector<uint64_t>{1}));
    EXPECT_EQ(game.asset(1).status(), AssetStatus::Exported);
    for (uint64_t id = 2; id <= 6; ++id) EXPECT_EQ(game.asset(id).status(), AssetStatus::Loaded);
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages.back(), (Progress{100, true}));

    // begin_export clears it for the next run.
    run_export(game, {1});
    EXPECT_EQ(game.asset(2).status(), AssetStatus::Exported);
}

TEST(Exporter, CancelMidRunLetsStartedAssetsFinish) {
    FakeGame game;
    const int limit = static_cast<int>(export_slot_limit());
    auto& data = game.data();
    std::atomic<bool> release{false};
    for (uint64_t id = 1; id <= 20; ++id) {
        auto a = named("a" + std::to_string(id));
        a.export_result = id % 2 == 1;
        a.during_export = [&release](const FakeAsset&, const test::FakeContext&) {
            wait_until([&] { return release.load(); });
        };
        game.add(id, a);
    }
    std::vector<uint64_t> rows;
    for (uint64_t r = 0; r < 20; ++r) rows.push_back(r);

    auto [sender, receiver] = make_channel<Message>();
    game.begin_export();
    std::thread job([&, sender = sender] { game.export_assets(default_settings(), sender, rows); });
    wait_until([&] { return data.in_flight.load() == limit; });
    game.cancel_export();
    release = true;
    job.join();

    // The started assets are the first rows and end Exported or Error; the
    // loop may have been waiting for a slot with one more asset, which it
    // still starts. Nothing else changes.
    const auto exported = data.exported_ids();
    const size_t started = exported.size();
    EXPECT_GE(started, static_cast<size_t>(limit));
    EXPECT_LE(started, static_cast<size_t>(limit) + 1);
    for (uint64_t id = 1; id <= 20; ++id) {
        const AssetStatus expected = id > started ? AssetStatus::Loaded
                                     : id % 2 == 1 ? AssetStatus::Exported
                                                   : AssetStatus::Error;
        EXPECT_EQ(game.asset(id).status(), expected) << id;
    }
    auto messages = progress_of(receiver);
    EXPECT_EQ(messages.size(), started * 2 + 1);
    EXPECT_EQ(messages.back(), (Progress{100, true}));
}

}  // namespace
}  // namespace kelvor
