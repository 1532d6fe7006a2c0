#include "kelvor/app/run_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kelvor/threads/parallel_each.hpp"

namespace kelvor {
namespace {

using Kind = RunFileOutcome::Kind;

// What the uses of one run did: files made from their source, copies made
// of a made file, and the outcome each use got.
struct Uses {
    std::atomic<int> made{0};
    std::atomic<int> copied{0};
};

// One use: the file `file` of `source`, made by `make` (counted) or copied
// from the file made first (counted; `copy_holds` says whether that file
// still holds its bytes).
template <class Make>
RunFileOutcome use(RunFiles& run, Uses& uses, const std::string& file, const std::string& source, Make make,
                   bool copy_holds = true) {
    const RunFileKey key{file, source};
    return run.file(key, [&] {
        return run.from_source(
            source,
            [&] {
                uses.made.fetch_add(1);
                return make(file);
            },
            [&](const RunSourceFile& first) -> std::optional<RunFileOutcome> {
                if (!copy_holds) return std::nullopt;
                EXPECT_NE(first.path, key.file);
                uses.copied.fetch_add(1);
                return RunFileOutcome{};
            });
    });
}

RunSourceOutcome written(const std::string& file) { return {RunFileOutcome{}, false, RunSourceFile{file, 4, 7}}; }

// Many uses of one source over eight files, from every pool thread at once:
// the source is made once, the other seven files copy it, and the uses of
// one file share its outcome.
TEST(RunFiles, SourceIsMadeOnceAndCopiedToItsOtherFiles) {
    RunFiles run;
    Uses uses;
    std::vector<RunFileOutcome> got(256);
    for_each_isolated(got.size(), [&](size_t i) {
        got[i] = use(run, uses, "folder" + std::to_string(i % 8) + "/a.png", "image 1", written);
    });
    EXPECT_EQ(uses.made.load(), 1);
    EXPECT_EQ(uses.copied.load(), 7);
    for (const RunFileOutcome& outcome : got) EXPECT_EQ(outcome.kind, Kind::Written);
}

// A failure of the source is every file's; a failure of one file's write is
// its own, and the next file of the source makes it again; a file that no
// longer holds its bytes is not copied and the next use makes the source
// again; a different source of the same file is a use of its own, never
// handed the other's failure.
TEST(RunFiles, OnlyTheSourcesFailureIsShared) {
    struct Case {
        const char* what;
        RunSourceOutcome first;  // what making the first file gives
        bool copy_holds;         // whether the first file still holds its bytes
        Kind second;             // the outcome of another file of the source
        int made;                // makes for the two files
        int copied;
    };
    const std::vector<Case> cases = {
        {"written", written("a/x.png"), true, Kind::Written, 1, 1},
        {"unreadable", {{Kind::ReadFailed, {}}, true, {}}, true, Kind::ReadFailed, 1, 0},
        {"absent", {{Kind::Absent, {}}, true, {}}, true, Kind::Absent, 1, 0},
        {"conversion refused", {RunFileOutcome::write_failed("refused"), true, {}}, true, Kind::WriteFailed, 1, 0},
        {"first write failed", {RunFileOutcome::write_failed("disk full"), false, {}}, true, Kind::Written, 2, 0},
        {"first file replaced", written("a/x.png"), false, Kind::Written, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFiles run;
        Uses uses;
        const auto first = [&](const std::string&) { return c.first; };
        EXPECT_EQ(use(run, uses, "a/x.png", "layer 0", first), c.first.outcome);
        // The same file of the same source: its outcome, not made again.
        EXPECT_EQ(use(run, uses, "a/x.png", "layer 0", written), c.first.outcome);
        EXPECT_EQ(use(run, uses, "b/x.png", "layer 0", written, c.copy_holds).kind, c.second);
        EXPECT_EQ(uses.made.load(), c.made);
        EXPECT_EQ(uses.copied.load(), c.copied);
        // Another source of the same files writes them itself.
        EXPECT_EQ(use(run, uses, "a/x.png", "layer 1", written).kind, Kind::Written);
        EXPECT_EQ(uses.made.load(), c.made + 1);
    }
}

// An object the uses of one key share: the same one while any holds it,
// released when the last lets go and made afresh for a later use; each key
// has its own, also after many keys have come and gone.
TEST(RunFiles, SharedObjectsLiveWhileHeld) {
    static std::atomic<int> alive{0};
    struct Buffers {
        Buffers() { alive.fetch_add(1); }
        ~Buffers() { alive.fetch_sub(1); }
        int value = 0;
    };
    RunFiles run;
    auto a = run.shared<Buffers>("region a");
    a->value = 5;
    auto again = run.shared<Buffers>("region a");
    EXPECT_EQ(again.get(), a.get());
    auto b = run.shared<Buffers>("region b");
    EXPECT_NE(b.get(), a.get());
    EXPECT_EQ(alive.load(), 2);
    a.reset();
    EXPECT_EQ(again->value, 5);
    again.reset();
    EXPECT_EQ(alive.load(), 1);
    EXPECT_EQ(run.shared<Buffers>("region a")->value, 0);
    for (int i = 0; i < 1000; ++i) (void)run.shared<Buffers>("key " + std::to_string(i));
    EXPECT_EQ(alive.load(), 1);
    EXPECT_EQ(run.shared<Buffers>("region b").get(), b.get());
}

}  // namespace
}  // namespace kelvor
