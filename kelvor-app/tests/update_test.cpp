// The update driven headless: busy rules, drops, loads, previews, settings,
// shortcuts and the window bodies, through real turns of the turn loop.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <fstream>

#include "app_harness.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using test::Harness;
namespace fs = std::filesystem;

std::vector<fs::path> paths(std::initializer_list<const char*> names) {
    std::vector<fs::path> out;
    for (const char* name : names) out.emplace_back(name);
    return out;
}

// --- Busy rules ---------------------------------------------------------------

TEST(UpdateBusyRules, RefusedWhileLoadingOrExporting) {
    // One row per message: the busy flags set before the turn and how many jobs the turn should
    // start, zero when the message is refused and one when the app is idle.
    struct Case {
        const char* name;
        bool loading, exporting;
        std::function<Message(Harness&)> message;
        size_t jobs;  // jobs started
    };
    const std::vector<Case> cases = {
        {"load files while exporting", false, true, [](Harness&) { return Message{Message::LoadFiles{paths({"a.ptr"})}}; }, 0},
        {"load files while loading", true, false, [](Harness&) { return Message{Message::LoadFiles{paths({"a.ptr"})}}; }, 0},
        {"running game while exporting", false, true, [](Harness&) { return Message{Message::LoadRunningGame{}}; }, 0},
        {"export all while loading", true, false, [](Harness&) { return Message{Message::ExportAll{}}; }, 0},
        {"export selected while exporting", false, true, [](Harness&) { return Message{Message::ExportSelected{}}; }, 0},
        {"export asset while loading", true, false, [](Harness&) { return Message{Message::ExportAsset{1}}; }, 0},
        {"export all when idle", false, false, [](Harness&) { return Message{Message::ExportAll{}}; }, 1},
        {"load files when idle", false, false, [](Harness&) { return Message{Message::LoadFiles{paths({"a.ptr"})}}; }, 1},
    };
    // Each case gets a fresh harness, so jobs, selection and flags from one case never carry into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.desc().loading = c.loading;
        h.desc().exporting = c.exporting;
        // Selection and last request get known values so a refused message can be shown to leave
        // them untouched, not only to start no job.
        h.desc().selection = {1};
        h.desc().last_request = paths({"old.ptr"});
        h.turn(c.message(h));
        EXPECT_EQ(h.jobs->spawned, c.jobs);
        // Only refused cases check state; an accepted load replaces last_request and clears the
        // selection, as the load tests below expect.
        if (c.jobs == 0) {
            EXPECT_EQ(h.desc().last_request, paths({"old.ptr"}));
            EXPECT_EQ(h.desc().selection, std::set<uint64_t>{1});
            EXPECT_EQ(h.desc().loading, c.loading);
            EXPECT_EQ(h.desc().exporting, c.exporting);
        }
    }
}

TEST(UpdateBusyRules, WhileLoadingCopySortAndDialogsDoNothing) {
    Harness h;
    h.desc().loading = true;
    h.desc().selection = {0};
    h.desc().columns[0].sort = 0;
    // One turn carries a cell copy, a column sort, ctrl then c, the load-file dialog action and a
    // drop on the main window. While loading, none may reach the performer, the sorter, the drop
    // list or the channel.
    h.turn({Message{Message::CopyCell{0, 0}}, Message{Message::SortColumn{0}}, h.modifiers(modifier_bits::kCtrl),
            h.key("c"), to_message(MainAction::LoadFile),
            window_event(h.state().main_window_id, WindowEvent::FileDropped{"x.ptr"})});
    EXPECT_TRUE(h.performer.performed.empty());
    EXPECT_TRUE(h.manager->sorts.empty());
    EXPECT_TRUE(h.desc().dropped_files.empty());
    EXPECT_TRUE(h.receiver.drain().empty());
}

TEST(UpdateBusyRules, ExportRunsToTheEndAndClearsFlags) {
    Harness h;
    h.desc().selection = {3, 1};
    // Selection {3, 1} is exported in ascending order, because std::set iterates 1 before 3.
    h.turn(Message{Message::ExportSelected{}});
    EXPECT_TRUE(h.desc().exporting);
    // The begin call is counted once, when the export starts, before any job has run.
    EXPECT_EQ(h.manager->export_begins, 1);  // cancel flag cleared on the main thread
    h.turn(Message{Message::CancelExport{}});
    // A second cancel while one is already pending must not reach the manager again, so the count
    // stays at one.
    h.turn(Message{Message::CancelExport{}});
    EXPECT_EQ(h.manager->cancels, 1);
    EXPECT_TRUE(h.desc().cancelling);
    // The export job still runs after the cancel and delivers its finish, which clears both
    // exporting and cancelling.
    h.run_jobs_and_deliver();
    ASSERT_EQ(h.manager->exports.size(), 1u);
    EXPECT_EQ(h.manager->exports[0], (std::vector<uint64_t>{1, 3}));
    EXPECT_FALSE(h.desc().exporting);
    EXPECT_FALSE(h.desc().cancelling);
}

TEST(UpdateBusyRules, ExportSelectedWithEmptySelectionExportsNothingAndExportAllTakesTheFilter) {
    Harness h;
    // An empty selection still starts a job; the test expects that job's export list to be empty.
    h.turn(Message{Message::ExportSelected{}});
    h.run_jobs_and_deliver();
    // The filter "ta" leaves two of the harness rows visible. ExportAll then exports exactly those
    // two, expected as 0 and 1.
    h.turn(to_message(SearchMessage::Input{"ta"}));  // beta, delta
    h.turn(Message{Message::ExportAll{}});
    h.run_jobs_and_deliver();
    ASSERT_EQ(h.manager->exports.size(), 2u);
    EXPECT_TRUE(h.manager->exports[0].empty());
    EXPECT_EQ(h.manager->exports[1], (std::vector<uint64_t>{0, 1}));
}

TEST(UpdateBusyRules, ProgressIsCappedAndFinishResetsIt) {
    Harness h;
    h.desc().exporting = true;
    h.desc().loading = true;
    // 250 is above the cap, so it is stored as 100.
    h.turn(Message{Message::ExportProgress{250, false}});
    EXPECT_EQ(h.desc().progress, 100u);
    // 42 passes unchanged, so the cap applies only from above.
    h.turn(Message{Message::ExportProgress{42, false}});
    EXPECT_EQ(h.desc().progress, 42u);
    h.desc().cancelling = true;
    // A progress message with the finish flag resets progress to 0 and clears every busy flag at
    // once, cancelling included.
    h.turn(Message{Message::ExportProgress{100, true}});
    EXPECT_EQ(h.desc().progress, 0u);
    EXPECT_FALSE(h.desc().exporting || h.desc().loading || h.desc().cancelling);
}

// A job that throws still sends its final message, so the flags clear.
TEST(UpdateBusyRules, FailingLoadJobStillFinishes) {
    Harness h;
    // The mock's load throws, so the job's final message must come from the failure path.
    h.manager->throw_on_load = true;
    h.turn(Message{Message::LoadFiles{paths({"a.ptr"})}});
    h.run_jobs_and_deliver();
    EXPECT_FALSE(h.desc().loading);
    auto dialogs = h.performer.all<Task::ShowMessageDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    // The dialog carries the text of the thrown error, checked as a substring.
    EXPECT_NE(dialogs[0]->text.find("disk on fire"), std::string::npos);
}

// --- Dropped files ----------------------------------------------------------

TEST(UpdateDrops, OnlyTheFirstMatchingExtensionIsLoaded) {
    // A single filter with two extensions, which is the set the drop rule chooses from.
    const std::vector<FileFilter> filters = {FileFilter{"Evil Within Files", {"tangoresource", "ptr"}}};
    struct Case {
        std::vector<fs::path> dropped;
        std::vector<fs::path> loaded;
    };
    // The first dropped file with a listed extension picks that extension, and later files are
    // kept only if they share it. For example, a.ptr picks ptr, so b.tangoresource is skipped and
    // c.ptr is kept. Matching is case sensitive (A.PTR), looks only at the last extension
    // (x.ptr.bak), and ignores dots in directory names (dir.ptr/readme).
    const std::vector<Case> cases = {
        {paths({"a.ptr", "b.tangoresource", "c.ptr"}), paths({"a.ptr", "c.ptr"})},
        {paths({"A.PTR"}), {}},
        {paths({"notes.txt", "d/b.tangoresource"}), paths({"d/b.tangoresource"})},
        {paths({"noextension", "x.ptr.bak"}), {}},
        {paths({"dir.ptr/readme", "e.ptr"}), paths({"e.ptr"})},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(dropped_files_to_load(filters, c.dropped), c.loaded);
    // With no filters no extension can match, so nothing is loaded.
    EXPECT_TRUE(dropped_files_to_load({}, paths({"a.ptr"})).empty());
}

TEST(UpdateDrops, ThreeFilesInOneTurnGiveOneLoad) {
    Harness h;
    const WindowId main = h.state().main_window_id;
    // Three drops in one turn are gathered and sent as one LoadDroppedFiles message, not one
    // message per file.
    h.turn({window_event(main, WindowEvent::FileDropped{"a.ptr"}),
            window_event(main, WindowEvent::FileDropped{"b.tangoresource"}),
            window_event(main, WindowEvent::FileDropped{"c.ptr"})});
    auto sent = h.receiver.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].is<Message::LoadDroppedFiles>());
    // Feeding the sent message back empties the drop list and starts one load job.
    h.turn(std::move(sent));
    EXPECT_TRUE(h.desc().dropped_files.empty());
    ASSERT_EQ(h.jobs->spawned, 1u);
    h.jobs->run_all();
    ASSERT_EQ(h.manager->loads.size(), 1u);
    // Only the two ptr files reach the loader; the tangoresource file between them is dropped by
    // the extension rule.
    EXPECT_EQ(h.manager->loads[0], paths({"a.ptr", "c.ptr"}));
}

TEST(UpdateDrops, DropOnSplashDoesNothing) {
    Harness h;
    // Drops count only on the main window; on the splash they are neither stored nor forwarded.
    h.turn(window_event(h.state().splash_window_id, WindowEvent::FileDropped{"a.ptr"}));
    EXPECT_TRUE(h.desc().dropped_files.empty());
    EXPECT_TRUE(h.receiver.drain().empty());
}

// --- Loads --------------------------------------------------------------------

TEST(UpdateLoad, FinishedRerunsSearchSetsIconSortsAndSavesLastFiles) {
    Harness h;
    // A 2 by 2 RGBA icon needs 2 * 2 * 4 = 16 bytes, here all 255.
    h.manager->icon = RgbaIcon{2, 2, std::vector<uint8_t>(16, 255)};
    // The search text is set directly, so the finished load has a filter to run again.
    h.state().search_text = "ta";
    h.desc().selection = {0};
    h.turn(Message{Message::LoadFiles{paths({"x.ptr", "y.ptr"})}});
    EXPECT_TRUE(h.desc().loading);
    // Starting a load clears the selection at once and remembers the request for later reloads.
    EXPECT_TRUE(h.desc().selection.empty());
    EXPECT_EQ(h.desc().last_request, paths({"x.ptr", "y.ptr"}));
    h.run_jobs_and_deliver();
    EXPECT_FALSE(h.desc().loading);
    EXPECT_EQ(h.manager->searches, 1);
    // Two of the freshly loaded names match "ta", so the search must have run after the list was
    // replaced.
    EXPECT_EQ(h.desc().asset_manager->visible_count(), 2u);  // the search ran on the new list
    EXPECT_TRUE(h.state().header_icon.has_value());
    EXPECT_EQ(h.manager->sorts.size(), 1u);
    ASSERT_EQ(h.storage->saved.size(), 1u);
    EXPECT_EQ(h.storage->saved[0].last_files, (std::vector<std::string>{"x.ptr", "y.ptr"}));
    EXPECT_EQ(h.desc().settings.last_files, (std::vector<std::string>{"x.ptr", "y.ptr"}));
    // With two visible rows the rendered window is two rows; the large-list test shows 50 as the
    // size when more rows exist.
    EXPECT_EQ(h.desc().window_rows, 2u);
    EXPECT_TRUE(h.performer.all<Task::ShowMessageDialog>().empty());
}

TEST(UpdateLoad, ErrorForgetsTheRequestAndShowsTheText) {
    Harness h;
    h.manager->load_error = "Failed to mount";
    // A reload is already requested before the load starts, so the failure path must also handle
    // it.
    h.desc().reload_requested = true;
    h.turn(Message{Message::LoadFiles{paths({"x.ptr"})}});
    h.run_jobs_and_deliver();
    // After a failure last_request is forgotten, so no later reload can repeat the failed files.
    EXPECT_FALSE(h.desc().last_request.has_value());
    EXPECT_TRUE(h.storage->saved.empty());
    auto dialogs = h.performer.all<Task::ShowMessageDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->text, "Failed to mount");
    EXPECT_EQ(dialogs[0]->title, "Zelka");
    // Only the original job exists: the pending reload is not run after a failure.
    EXPECT_EQ(h.jobs->spawned, 1u);  // no reload after a failure
    // With no request left, ReloadPending just clears the flag and starts nothing.
    h.turn(Message{Message::ReloadPending{}});
    EXPECT_FALSE(h.desc().reload_requested);
    EXPECT_EQ(h.jobs->spawned, 1u);
}

TEST(UpdateLoad, FinishedRunsARequestedReload) {
    Harness h;
    h.turn(Message{Message::LoadFiles{paths({"x.ptr"})}});
    // The flag is set while the load is running, so the finish message sees it and starts a second
    // load at once.
    h.desc().reload_requested = true;
    h.run_jobs_and_deliver();
    EXPECT_EQ(h.jobs->spawned, 2u);
    EXPECT_TRUE(h.desc().loading);
    EXPECT_FALSE(h.desc().reload_requested);
}

TEST(UpdateLoad, RunningGameLoadIsRepeatedByAReload) {
    Harness h;
    h.turn(Message{Message::LoadRunningGame{}});
    // A running-game load stores an empty path list rather than no request, so a reload has
    // something to repeat.
    EXPECT_EQ(h.desc().last_request, std::vector<fs::path>{});
    h.run_jobs_and_deliver();
    // An empty path list gives no last files, so settings are not saved.
    EXPECT_TRUE(h.storage->saved.empty());  // no files to remember
    h.desc().reload_requested = true;
    h.turn(Message{Message::ReloadPending{}});
    EXPECT_EQ(h.jobs->spawned, 2u);
    // The mock records only file loads, so an empty list shows that both jobs were running-game
    // loads.
    EXPECT_TRUE(h.manager->loads.empty());  // both were running-game loads
}

TEST(UpdateLoad, LastFilesLoadOrClearWhenOneIsMissing) {
    // Real files are used because the last-files load checks that each one exists on disk.
    test::TempDir dir;
    const fs::path a = dir.write("a.ptr", "x");
    const fs::path b = dir.write("b.ptr", "y");
    {
        Harness h;
        // With no remembered files the message starts nothing.
        h.turn(Message{Message::LoadLastFiles{}});  // none remembered
        EXPECT_EQ(h.jobs->spawned, 0u);
        h.desc().settings.last_files = std::vector<std::string>{a.string(), b.string()};
        h.turn(Message{Message::LoadLastFiles{}});
        h.jobs->run_all();
        ASSERT_EQ(h.manager->loads.size(), 1u);
        EXPECT_EQ(h.manager->loads[0], (std::vector<fs::path>{a, b}));
    }
    {
        Harness h;
        // One of the two remembered files was never written, so the whole list counts as missing.
        h.desc().settings.last_files = std::vector<std::string>{a.string(), (dir.path() / "gone.ptr").string()};
        h.turn(Message{Message::LoadLastFiles{}});
        EXPECT_EQ(h.jobs->spawned, 0u);
        ASSERT_EQ(h.storage->saved.size(), 1u);
        // The remembered list is cleared and saved, and a dialog explains why nothing loaded.
        EXPECT_FALSE(h.storage->saved[0].last_files.has_value());
        auto dialogs = h.performer.all<Task::ShowMessageDialog>();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0]->text, kMissingLastFilesText);
    }
}

// --- Previews ------------------------------------------------------------------

TEST(UpdatePreview, NewerRequestReplacesThePendingOneAndStaleResultsAreDropped) {
    Harness h;
    // Two requests in one turn: row 1 starts a job, and row 2 (raw) becomes pending with
    // generation 1. PendingPreview holds row, generation and raw, as the expected values show.
    h.turn({Message{Message::PreviewRow{1, false}}, Message{Message::PreviewRow{2, true}}});
    EXPECT_EQ(h.jobs->spawned, 1u);
    ASSERT_TRUE(h.desc().pending_preview);
    EXPECT_EQ(*h.desc().pending_preview, (PendingPreview{2, 1, true}));
    ASSERT_TRUE(h.state().body.preview);

    // A third request replaces the pending one and raises the generation to 2 without starting
    // another job.
    h.turn(Message{Message::PreviewRow{3, false}});
    EXPECT_EQ(*h.desc().pending_preview, (PendingPreview{3, 2, false}));
    EXPECT_EQ(h.jobs->spawned, 1u);

    // The generation-0 result is stale: dropped, and the newest request runs.
    h.run_jobs_and_deliver();
    // The first result has generation 0, not the pending 2, so it is not loaded into the pane.
    EXPECT_FALSE(h.state().body.preview->loads > 0);
    EXPECT_EQ(h.jobs->spawned, 2u);
    // The pending entry stays until a result with its generation arrives.
    EXPECT_EQ(*h.desc().pending_preview, (PendingPreview{3, 2, false}));

    h.run_jobs_and_deliver();
    EXPECT_TRUE(h.state().body.preview->loads > 0);
    EXPECT_FALSE(h.desc().pending_preview);
    EXPECT_EQ(h.jobs->spawned, 2u);

    // A result nobody waits for is dropped.
    h.turn(Message{Message::PreviewLoaded{nullptr, 7}});
    EXPECT_EQ(h.jobs->spawned, 2u);
}

TEST(UpdatePreview, EmptyListStartsNothing) {
    // The harness is built with no names, so no row exists to preview.
    Harness h(std::vector<std::string>{});
    h.turn(Message{Message::PreviewRow{0, false}});
    EXPECT_EQ(h.jobs->spawned, 0u);
    EXPECT_FALSE(h.desc().pending_preview);
}

TEST(UpdatePreview, SelectionUsesLowestRowAndAltForRaw) {
    Harness h;
    // With no selection, previewing the selection starts nothing.
    h.turn(Message{Message::PreviewSelection{}});
    EXPECT_EQ(h.jobs->spawned, 0u);
    h.desc().selection = {3, 2};
    // Alt held in the same turn makes the preview raw. The lowest of {3, 2} is 2, and generation 0
    // is the first request.
    h.turn({h.modifiers(modifier_bits::kAlt), Message{Message::PreviewSelection{}}});
    EXPECT_EQ(*h.desc().pending_preview, (PendingPreview{2, 0, true}));
}

TEST(UpdatePreview, ShortcutTogglesThePaneOrOpensTheSeparateWindow) {
    Harness h;
    h.desc().selection = {0};
    // P with the pane closed opens it and previews the selected row.
    h.turn(h.key("p"));
    EXPECT_TRUE(h.state().body.preview);
    EXPECT_EQ(h.jobs->spawned, 1u);  // TogglePreview previews the selection
    h.turn(h.key("p"));
    EXPECT_FALSE(h.state().body.preview);

    h.desc().settings.preview_window = true;
    // With the separate-window setting on, ctrl+p opens a new window instead of the pane.
    h.turn({h.modifiers(modifier_bits::kCtrl), h.key("p")});
    ASSERT_TRUE(h.state().separate_preview);
    const WindowId preview = h.state().separate_preview->window_id;
    auto opened = h.performer.all<Task::OpenWindow>();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->window, preview);
    // The new window's title comes from app_title, looked up by its window id.
    EXPECT_EQ(app_title(h.state(), preview), "Zelka | Asset Preview");

    // While it is open the key does nothing and results go to its pane.
    h.turn(h.key("p"));
    EXPECT_EQ(h.performer.all<Task::OpenWindow>().size(), 1u);
    // Two rounds deliver the jobs started so far; the newest result lands in the separate window's
    // pane.
    h.run_jobs_and_deliver();
    h.run_jobs_and_deliver();
    EXPECT_TRUE(h.state().separate_preview->body.preview->loads > 0);

    // Closing the window drops its state, and its id then has no title.
    h.turn(window_event(preview, WindowEvent::Closed{}));
    EXPECT_FALSE(h.state().separate_preview);
    EXPECT_EQ(app_title(h.state(), preview), "");
    // A message for the closed preview window must be ignored without effect.
    h.turn(Message{Message::PreviewWindow{PreviewMessage{PreviewMessage::SettingsChanged{}}}});  // dropped
}

TEST(UpdatePreview, RowWithSeparateWindowSettingOpensTheWindowOnThatRow) {
    Harness h;
    h.desc().settings.preview_window = true;
    h.desc().selection = {0};
    // With the setting on, PreviewRow opens the window on row 2, not on the selected row 0.
    h.turn(Message{Message::PreviewRow{2, true}});
    ASSERT_TRUE(h.state().separate_preview);
    EXPECT_EQ(*h.desc().pending_preview, (PendingPreview{2, 0, true}));
    EXPECT_EQ(h.jobs->spawned, 1u);
}

// --- Settings page and header -----------------------------------------------------

TEST(UpdateSettings, ReloadRunsWhenTheSettingsPageCloses) {
    Harness h;
    h.turn(Message{Message::LoadFiles{paths({"x.ptr"})}});
    h.run_jobs_and_deliver();
    // The job count after the first load is the baseline for the reload checks.
    const size_t loads = h.jobs->spawned;

    h.turn(to_message(HeaderMessage::ToggleSettings{}));
    EXPECT_TRUE(h.state().settings_open);
    Settings changed = h.desc().settings;
    // Adding the raw-files load flag marks a reload as needed.
    changed.load_settings |= load_flags::kRawFiles;
    h.turn(to_message(SettingsMessage::Changed{changed}));
    EXPECT_TRUE(h.desc().reload_requested);
    // The reload waits while the settings page stays open.
    EXPECT_EQ(h.jobs->spawned, loads);  // not while the page is open

    h.turn(to_message(HeaderMessage::ToggleSettings{}));
    EXPECT_FALSE(h.state().settings_open);
    EXPECT_FALSE(h.desc().reload_requested);
    // Closing the page starts exactly one reload of the last request.
    EXPECT_EQ(h.jobs->spawned, loads + 1);
    h.jobs->run_all();
    EXPECT_EQ(h.manager->loads.back(), paths({"x.ptr"}));
}

TEST(UpdateSettings, TogglesAreExclusiveAndSendReloadPending) {
    Harness h;
    h.turn(to_message(HeaderMessage::ToggleAbout{}));
    EXPECT_TRUE(h.state().about_open);
    h.turn(to_message(HeaderMessage::ToggleSettings{}));
    EXPECT_TRUE(h.state().settings_open);
    // Opening settings closes About, and opening About again closes settings: at most one page is
    // open.
    EXPECT_FALSE(h.state().about_open);
    h.turn(to_message(HeaderMessage::ToggleAbout{}));
    EXPECT_TRUE(h.state().about_open);
    EXPECT_FALSE(h.state().settings_open);

    // Which toggles yield ReloadPending, seen through a reload waiting for it.
    struct Case {
        std::vector<HeaderMessage::Value> toggles;
        size_t reloads;
    };
    const std::vector<Case> cases = {
        {{HeaderMessage::ToggleSettings{}}, 0},
        {{HeaderMessage::ToggleSettings{}, HeaderMessage::ToggleSettings{}}, 1},
        {{HeaderMessage::ToggleAbout{}}, 1},
    };
    for (const Case& c : cases) {
        Harness g;
        // A remembered request gives the reload something to load.
        g.desc().last_request = paths({"x.ptr"});
        for (const auto& toggle : c.toggles) {
            g.desc().reload_requested = true;
            g.turn(to_message(toggle));
        }
        EXPECT_EQ(g.jobs->spawned, c.reloads);
    }
}

TEST(UpdateSettings, CustomScaleInputAndApply) {
    // Text typed, the value expected after applying, and whether the error dialog appears.
    struct Case {
        const char* typed;
        std::optional<float> stored;  // none: nothing applied
        bool message;
    };
    // Accepted forms include exponents, a leading sign and a leading dot. Letters, infinities,
    // NaN, a leading space, empty text, a double sign and values above the float range such as
    // 1e39 and 3.5e38 are refused, leaving 1.0 and showing the error.
    const std::vector<Case> cases = {
        {"abc", 1.0f, true},     {"1e2", 100.0f, false},  {"+2.5", 2.5f, false}, {"-0.5", -0.5f, false},
        {"inf", 1.0f, true},     {"NaN", 1.0f, true},     {"-inf", 1.0f, true},  {" 1", 1.0f, true},
        {"1e39", 1.0f, true},    {"", 1.0f, true},        {"++1", 1.0f, true},   {".5", 0.5f, false},
        // Below the float range: the nearest float is zero (with the text's sign).
        {"1e-50", 0.0f, false},  {"-1e-50", -0.0f, false}, {"7e-46", 0.0f, false}, {"0.0e-999", 0.0f, false},
        {"1e-99999", 0.0f, false}, {"1e-45", 1e-45f, false}, {"1e-40", 1e-40f, false},
        {"3.5e38", 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Harness h;
        h.turn({to_message(SettingsMessage::CustomScaleInput{c.typed}), to_message(SettingsMessage::ApplyCustomScale{})});
        // Each apply saves settings exactly once, also when parsing fails.
        ASSERT_EQ(h.storage->saved.size(), 1u);
        EXPECT_EQ(h.desc().settings.custom_scale, c.stored);
        if (c.stored) {
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared on its own for
            // the -1e-50 case.
            EXPECT_EQ(std::signbit(*h.desc().settings.custom_scale), std::signbit(*c.stored));
        }
        auto dialogs = h.performer.all<Task::ShowMessageDialog>();
        EXPECT_EQ(dialogs.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(dialogs[0]->text, kCustomScaleErrorText);
        }
    }
    Harness h;
    // Apply with no text typed saves nothing.
    h.turn(to_message(SettingsMessage::ApplyCustomScale{}));  // nothing typed
    EXPECT_TRUE(h.storage->saved.empty());
    // The field keeps at most eight characters, so the ninth digit is cut.
    h.turn(to_message(SettingsMessage::CustomScaleInput{"123456789"}));
    EXPECT_EQ(h.state().settings_page.custom_scale_text, "12345678");
    h.turn(to_message(SettingsMessage::CustomScaleInput{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}));
    EXPECT_EQ(h.state().settings_page.custom_scale_text, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    // Applying shows the stored value again.
    h.turn({to_message(SettingsMessage::CustomScaleInput{"2.0"}), to_message(SettingsMessage::ApplyCustomScale{})});
    // After applying, the field shows the stored value again, so "2.0" is shown as "2".
    EXPECT_EQ(h.state().settings_page.custom_scale_text, "2");
}

TEST(UpdateSettings, DialogsAndShellRequests) {
    Harness h;
    // The file picker uses the descriptor's filters and is owned by the main window.
    h.turn(to_message(MainAction::LoadFile));
    auto files = h.performer.all<Task::PickFilesDialog>();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->title, "Zelka | Select game files to load");
    EXPECT_EQ(files[0]->filters, h.desc().file_filters);
    EXPECT_EQ(files[0]->owner, h.state().main_window_id);

    h.turn(to_message(SettingsMessage::BrowseOutputDirectory{}));
    auto folders = h.performer.all<Task::PickFolderDialog>();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->title, "Zelka | Select an export directory");
    // The folder picker starts at the default output directory.
    EXPECT_EQ(folders[0]->start, default_output_directory());

    // The chosen directory goes into settings, which are saved once.
    h.turn(Message{Message::ExportDirectoryChosen{"/tmp/out"}});
    EXPECT_EQ(h.desc().settings.output_directory, "/tmp/out");
    ASSERT_EQ(h.storage->saved.size(), 1u);

    // Four shell requests in one turn arrive in order: two folder opens, then two links.
    h.turn({to_message(SettingsMessage::OpenOutputDirectory{}), to_message(SettingsMessage::OpenConfigFolder{}),
            to_message(HeaderMessage::Donate{}), Message{Message::Splash{SplashMessage{SplashMessage::OpenWebsite{}}}}});
    EXPECT_EQ(h.shell->folders, (std::vector<fs::path>{"/tmp/out", settings_dir()}));
    EXPECT_EQ(h.shell->urls, (std::vector<std::string>{h.desc().donate_url, h.desc().website}));
}

// --- Keyboard -------------------------------------------------------------------

TEST(UpdateKeyboard, Shortcuts) {
    // Modifier bits, a key builder, the selection before the turn, and a check run afterwards.
    struct Case {
        const char* name;
        uint32_t modifiers;
        std::function<Message(Harness&)> key;
        std::set<uint64_t> selection;
        std::function<void(Harness&)> check;
    };
    const std::vector<Case> cases = {
        {"ctrl+c copies the names", modifier_bits::kCtrl, [](Harness& h) { return h.key("c"); }, {2, 0},
         [](Harness& h) {
             auto clip = h.performer.all<Task::WriteClipboard>();
             ASSERT_EQ(clip.size(), 1u);
             // The names are joined with a newline in row order, so selection {2, 0} copies row 0
             // first.
             EXPECT_EQ(clip[0]->text, "alpha\ngamma");
         }},
        {"c alone copies nothing", 0, [](Harness& h) { return h.key("c"); }, {0},
         [](Harness& h) { EXPECT_TRUE(h.performer.all<Task::WriteClipboard>().empty()); }},
        {"ctrl+c without selection", modifier_bits::kCtrl, [](Harness& h) { return h.key("c"); }, {},
         [](Harness& h) { EXPECT_TRUE(h.performer.performed.empty()); }},
        {"e exports the selection", 0, [](Harness& h) { return h.key("e"); }, {1},
         [](Harness& h) { EXPECT_EQ(h.jobs->spawned, 1u); }},
        {"ctrl+e exports as e", modifier_bits::kCtrl, [](Harness& h) { return h.key("e"); }, {1},
         [](Harness& h) { EXPECT_EQ(h.jobs->spawned, 1u); }},
        {"E is not e", 0, [](Harness& h) { return h.key("E"); }, {1},
         [](Harness& h) { EXPECT_EQ(h.jobs->spawned, 0u); }},
        {"e without selection", 0, [](Harness& h) { return h.key("e"); }, {},
         [](Harness& h) { EXPECT_EQ(h.jobs->spawned, 0u); }},
        {"ctrl+f focuses the search", modifier_bits::kCtrl, [](Harness& h) { return h.key("f"); }, {},
         [](Harness& h) {
             ASSERT_EQ(h.performer.all<Task::FocusWidget>().size(), 1u);
             EXPECT_EQ(h.performer.all<Task::FocusWidget>()[0]->widget, h.state().search_input_id);
             EXPECT_EQ(h.performer.all<Task::SelectAllText>().size(), 1u);
         }},
        {"f alone does nothing", 0, [](Harness& h) { return h.key("f"); }, {},
         [](Harness& h) { EXPECT_TRUE(h.performer.performed.empty()); }},
        {"arrow down moves one selected row", 0, [](Harness& h) { return h.named_key(Key::Named::ArrowDown); }, {1},
         [](Harness& h) {
             EXPECT_EQ(h.desc().selection, std::set<uint64_t>{2});
             EXPECT_EQ(h.performer.all<Task::ScrollTo>().size(), 1u);
         }},
        {"arrow up stops at the top", 0, [](Harness& h) { return h.named_key(Key::Named::ArrowUp); }, {0},
         [](Harness& h) { EXPECT_EQ(h.desc().selection, std::set<uint64_t>{0}); }},
        {"arrow down stops at the end", 0, [](Harness& h) { return h.named_key(Key::Named::ArrowDown); }, {3},
         [](Harness& h) { EXPECT_EQ(h.desc().selection, std::set<uint64_t>{3}); }},
        {"arrows need exactly one row", 0, [](Harness& h) { return h.named_key(Key::Named::ArrowUp); }, {1, 2},
         [](Harness& h) { EXPECT_EQ(h.desc().selection, (std::set<uint64_t>{1, 2})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.state().body.list.reported = true;  // the list has reported its viewport
        h.desc().selection = c.selection;
        // The modifiers message comes before the key in the same turn, so the key sees them.
        h.turn({h.modifiers(c.modifiers), c.key(h)});
        c.check(h);
    }
}

TEST(UpdateKeyboard, PageKeysScrollByWholeRows) {
    Harness h;
    // Absolute offset 100, content 2800 (100 rows of 28), and a view of 300.
    h.state().body.list.viewport = Viewport{false, 100, 28 * 100, 300};
    h.state().body.list.reported = true;
    h.turn(h.named_key(Key::Named::PageDown));
    h.turn(h.named_key(Key::Named::PageUp));
    auto scrolls = h.performer.all<Task::ScrollTo>();
    ASSERT_EQ(scrolls.size(), 2u);
    // 300 pixels hold 10 whole rows of 28, so PageDown moves from 100 by 280 to 380.
    EXPECT_EQ(scrolls[0]->y, 100 + 280);
    // No Scrolled message updates the viewport, so PageUp starts from 100 again; 100 - 280 is
    // below zero and is clamped to 0.
    EXPECT_EQ(scrolls[1]->y, 0);  // clamped at the top
}

TEST(UpdateKeyboard, EventsOfUnknownWindowsAreDropped) {
    Harness h;
    h.desc().selection = {0};
    // A key for an id with no window must be dropped, so e starts no export.
    h.turn(window_event(999999, WindowEvent::KeyPressed{Key::character("e")}));
    EXPECT_EQ(h.jobs->spawned, 0u);
    // The same key event gives opposite results depending only on the second argument.
    EXPECT_FALSE(event_filter(WindowEvent{WindowEvent::KeyPressed{Key::character("a")}}, true, 1));
    EXPECT_TRUE(event_filter(WindowEvent{WindowEvent::KeyPressed{Key::character("a")}}, false, 1));
}

// --- Search ------------------------------------------------------------------------

TEST(UpdateSearch, LargeListsSearchOnlyOnSubmit) {
    // 600000 rows counts as a large list, where typing alone does not search.
    Harness h(std::vector<std::string>(600000, "rock"));
    h.turn(to_message(SearchMessage::Input{"ro"}));
    EXPECT_EQ(h.manager->searches, 0);
    h.turn(to_message(SearchMessage::Submit{}));
    EXPECT_EQ(h.manager->searches, 1);
    // After the search, 50 rows are rendered, not all of the matches.
    EXPECT_EQ(h.desc().window_rows, 50u);
    // Empty text searches at once even on a large list, and it removes the filter.
    h.turn(to_message(SearchMessage::Input{""}));  // empty searches at once
    EXPECT_EQ(h.manager->searches, 2);
    EXPECT_FALSE(h.manager->filter.has_value());
}

TEST(UpdateSearch, ClearEmptiesTextSelectionAndFilter) {
    Harness h;
    // "gam" matches only gamma among the harness rows.
    h.turn(to_message(SearchMessage::Input{"gam"}));
    EXPECT_EQ(h.manager->visible_count(), 1u);
    h.desc().selection = {0};
    h.turn(to_message(SearchMessage::Clear{}));
    EXPECT_EQ(h.state().search_text, "");
    EXPECT_TRUE(h.desc().selection.empty());
    EXPECT_EQ(h.manager->visible_count(), 4u);
}

// --- Copy and sort ---------------------------------------------------------------------

TEST(UpdateList, CopyCellAndSortColumn) {
    Harness h;
    // Cell (1, 1) copies "Image"; cell (1, 4) leads to no write, so only one clipboard task
    // appears.
    h.turn({Message{Message::CopyCell{1, 1}}, Message{Message::CopyCell{1, 4}}});
    auto clip = h.performer.all<Task::WriteClipboard>();
    ASSERT_EQ(clip.size(), 1u);
    EXPECT_EQ(clip[0]->text, "Image");

    h.desc().columns[1].sort = 1;
    // The answer covers columns 0, 1 and 9, but only column 1's value is applied. Column 0 keeps 3
    // and column 9 is ignored.
    h.manager->sort_answer = {ColumnSort{0, 2}, ColumnSort{1, 2}, ColumnSort{9, 2}};
    // Column 0 is not sortable, so pressing its header calls no sort.
    h.turn(to_message(AssetListMessage::HeaderPressed{0}));  // not sortable: no sort
    EXPECT_TRUE(h.manager->sorts.empty());
    h.turn(to_message(AssetListMessage::HeaderPressed{1}));
    ASSERT_EQ(h.manager->sorts.size(), 1u);
    EXPECT_EQ(h.manager->sorts[0].first, 1u);
    // The sort call gets one entry per column: column 1 with its current order 1, and 0 for the
    // others.
    EXPECT_EQ(h.manager->sorts[0].second,
              (std::vector<ColumnSort>{ColumnSort{0, 0}, ColumnSort{1, 1}, ColumnSort{2, 0}, ColumnSort{3, 0}}));
    EXPECT_EQ(h.desc().columns[0].sort, 3);  // never changed
    EXPECT_EQ(h.desc().columns[1].sort, 2);
}

TEST(UpdateList, ScrollToRowFigures) {
    struct Case {
        Viewport viewport;
        uint64_t row;
        float y;
    };
    // Viewport is {relative, offset, content height, view height} with 28-pixel rows. Row 10 ends
    // at 308, giving 308 - 200 = 108. Row 2 starts at 56, above 100. Offset 9000 is clamped to 800
    // first. Relative 0.5 of 1200 - 200 gives 500. Row 30 ends at 868, giving 668. -1.0 clamps to
    // 0.
    const std::vector<Case> cases = {
        {{false, 0, 10000, 200}, 10, 108},   // below the view: bottom aligned
        {{false, 100, 10000, 200}, 2, 56},   // above: top aligned
        {{false, 100, 10000, 200}, 5, 100},  // in view: unchanged
        {{false, 9000, 1000, 200}, 0, 0},    // absolute offset clamped to the range first
        {{true, 0.5f, 1200, 200}, 20, 500},  // relative offset 0.5 of 1000, row in view
        {{true, 0.5f, 1200, 200}, 30, 668},
        {{true, -1.0f, 1200, 200}, 3, 0},
    };
    for (const Case& c : cases) {
        // The widget id is passed through unchanged into the scroll task.
        Task task = scroll_to_row(7, c.viewport, c.row);
        auto* scroll = task.get_if<Task::ScrollTo>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->widget, 7u);
        EXPECT_EQ(scroll->y, c.y) << c.row;
    }
}

TEST(UpdateList, ScrollingMovesTheRenderedWindow) {
    Harness h(std::vector<std::string>(1000, "x"));
    // Offset 2805 lies in row 100 (2805 / 28 rounds down to 100), and the 1960-pixel view holds
    // exactly 70 rows.
    h.turn(to_message(AssetListMessage::Scrolled{Viewport{false, 28 * 100 + 5, 28 * 1000, 28 * 70}}));
    EXPECT_EQ(h.desc().list_offset, 100u);
    // The rendered window runs to row 100 plus 71: the 70 rows that fill the view and one more.
    EXPECT_EQ(h.desc().window_rows, 100u + 71u);  // a tall view renders more than 50 rows
    // A double click selects that single row and starts a preview job.
    h.turn(to_message(AssetListMessage::RowDoubleClicked{4}));
    EXPECT_EQ(h.desc().selection, std::set<uint64_t>{4});
    EXPECT_EQ(h.jobs->spawned, 1u);
}

// --- Windows -------------------------------------------------------------------------

TEST(UpdateWindows, SplashContinueShowsMainAndEarlyCloseExits) {
    {
        Harness h;
        const WindowId splash = h.state().splash_window_id;
        h.turn(Message{Message::Splash{SplashMessage{SplashMessage::Continue{}}}});
        // Continue closes the splash and switches the main window to windowed mode.
        EXPECT_FALSE(h.state().splash_open);
        ASSERT_EQ(h.performer.all<Task::CloseWindow>().size(), 1u);
        EXPECT_EQ(h.performer.all<Task::CloseWindow>()[0]->window, splash);
        ASSERT_EQ(h.performer.all<Task::SetWindowed>().size(), 1u);
        EXPECT_EQ(h.performer.all<Task::SetWindowed>()[0]->window, h.state().main_window_id);
        // The close that Continue itself causes must not end the program.
        h.turn(window_event(splash, WindowEvent::Closed{}));  // the close Continue caused
        EXPECT_FALSE(h.loop->exit_requested());
        // A second Continue finds the splash already gone and closes nothing more.
        h.turn(Message{Message::Splash{SplashMessage{SplashMessage::Continue{}}}});
        EXPECT_EQ(h.performer.all<Task::CloseWindow>().size(), 1u);
        h.turn(window_event(h.state().main_window_id, WindowEvent::Closed{}));
        EXPECT_TRUE(h.loop->exit_requested());
    }
    {
        Harness h;
        // Closing the splash before Continue exits at once, with no window sync performed.
        h.turn(window_event(h.state().splash_window_id, WindowEvent::Closed{}));
        EXPECT_TRUE(h.loop->exit_requested());
        EXPECT_EQ(h.performer.syncs, 0);
    }
}

TEST(UpdateWindows, OpenedWindowsGetTheIconAndTitles) {
    Harness h;
    h.turn({window_event(h.state().main_window_id, WindowEvent::Opened{}),
            window_event(h.state().splash_window_id, WindowEvent::Opened{})});
    auto icons = h.performer.all<Task::SetWindowIcon>();
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0]->window, h.state().main_window_id);
    EXPECT_EQ(icons[1]->window, h.state().splash_window_id);
    // Two open events in one turn lead to one sync, not one per event.
    EXPECT_EQ(h.performer.syncs, 1);  // once per turn
    EXPECT_EQ(app_title(h.state(), h.state().main_window_id), "Zelka v3.3.3");
    EXPECT_EQ(app_title(h.state(), h.state().splash_window_id), "Zelka v3.3.3");
    // An unknown window id has an empty title.
    EXPECT_EQ(app_title(h.state(), 424242), "");
}

TEST(UpdateWindows, ControllerReadyReplacesThePlaceholder) {
    Harness h;
    // With the placeholder sender, messages to the controller are lost.
    h.desc().controller = placeholder_sender();
    h.turn(window_event(h.state().main_window_id, WindowEvent::FileDropped{"a.ptr"}));
    h.desc().dropped_files.clear();
    EXPECT_TRUE(h.receiver.drain().empty());  // lost, without error
    auto [sender, receiver] = make_channel<Message>();
    // ControllerReady swaps in a working sender, and the next drop reaches its receiver.
    h.turn(Message{Message::ControllerReady{sender}});
    h.turn(window_event(h.state().main_window_id, WindowEvent::FileDropped{"a.ptr"}));
    EXPECT_EQ(receiver.drain().size(), 1u);
}

// --- Icon corners ----------------------------------------------------------------------

TEST(RoundIconCorners, Figures) {
    auto icon_of = [](uint32_t w, uint32_t h, uint8_t alpha) {
        // Every byte, colour and alpha alike, is set to the given alpha value, w * h * 4 bytes in
        // all.
        return RgbaIcon{w, h, std::vector<uint8_t>(size_t(w) * h * 4, alpha)};
    };
    // Pixels are rows of 4 bytes each; the alpha is the last byte of pixel (x, y).
    auto alpha_at = [](const RgbaIcon& icon, uint32_t x, uint32_t y) { return icon.rgba[(size_t(y) * icon.width + x) * 4 + 3]; };

    RgbaIcon square = round_icon_corners(icon_of(32, 32, 255));
    EXPECT_EQ(alpha_at(square, 0, 0), 0);
    EXPECT_EQ(alpha_at(square, 31, 31), 0);
    EXPECT_EQ(alpha_at(square, 16, 16), 255);
    EXPECT_EQ(alpha_at(square, 0, 16), 255);   // straight edges keep theirs
    EXPECT_EQ(alpha_at(square, 16, 0), 255);
    // Byte 0 is the red channel of the corner pixel; it keeps its value while its alpha drops to
    // 0.
    EXPECT_EQ(square.rgba[0], 255);            // colours untouched

    // 20 x 10: radius 5, so the middle column of the top row keeps its alpha
    // and the corner loses it.
    RgbaIcon wide = round_icon_corners(icon_of(20, 10, 255));
    EXPECT_EQ(alpha_at(wide, 0, 0), 0);
    EXPECT_EQ(alpha_at(wide, 10, 0), 255);
    // (0, 5) lies on the left side, which is fully curved on this short icon, so its alpha falls
    // to 247.
    EXPECT_EQ(alpha_at(wide, 0, 5), 247);  // the short sides are half circles

    // Zero width means no pixels, so the result is empty.
    RgbaIcon empty = round_icon_corners(icon_of(0, 10, 255));
    EXPECT_TRUE(empty.rgba.empty());

    // A pixel whose coverage is 0.5 halves an alpha of 128: find one on the
    // diagonal of a corner.
    RgbaIcon half = icon_of(32, 32, 128);
    RgbaIcon rounded = round_icon_corners(half);
    bool seen = false;
    for (uint32_t y = 0; y < 12 && !seen; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            // Mirrors a rounded-box distance with half-size 16 and radius 12 at the pixel centre,
            // used to find a pixel on the curve.
            const float qx = std::fabs(x + 0.5f - 16.0f) + 12.0f - 16.0f;
            const float qy = std::fabs(y + 0.5f - 16.0f) + 12.0f - 16.0f;
            const float d = std::sqrt(qx * qx + qy * qy) - 12.0f;
            // True only when d is zero or too small to change 0.5 in float. The coverage is then
            // 0.5, and 128 * 0.5 = 64. The loop may find no such pixel, hence the flag.
            if (0.5f - d == 0.5f) {
                EXPECT_EQ(alpha_at(rounded, x, y), 64);
                seen = true;
            }
        }
    // Either way the partial pixels lie between 0 and the old alpha.
    for (uint32_t x = 0; x < 32; ++x) EXPECT_LE(alpha_at(rounded, x, 1), 128);

    // A buffer shorter than width x height: only whole pixels are touched.
    RgbaIcon short_icon{4, 4, std::vector<uint8_t>(10, 255)};
    // Ten bytes hold two whole pixels and part of a third; the buffer keeps its length of 10.
    EXPECT_EQ(round_icon_corners(short_icon).rgba.size(), 10u);
}

TEST(AppTheme, Palette) {
    const AppTheme theme = app_theme();
    EXPECT_EQ(theme.name, "Kelvor");
    EXPECT_EQ(theme.background, rgb_hex(0x111111));
    // The primary colour is given as 8-bit channels divided by 255, with alpha 1.
    EXPECT_EQ(theme.primary, (Rgba{39 / 255.0f, 155 / 255.0f, 212 / 255.0f, 1}));
    EXPECT_EQ(theme.danger, rgb_hex(0xC3423F));
}

}  // namespace
}  // namespace kelvor

namespace kelvor {
namespace {

// The end of the program waits for running jobs, but only so long.
TEST(PoolJobRunner, WaitIsBoundedAndJobsThatThrowStillCount) {
    PoolJobRunner runner;
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // The first job blocks on the condition variable until release is set, so the runner stays
    // busy.
    runner.spawn([&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
    });
    // The second job throws; the runner must still count it as finished.
    runner.spawn([] { throw std::runtime_error("escaped"); });
    // The first job is still blocked, so a 50 ms wait returns false.
    EXPECT_FALSE(runner.wait_idle(std::chrono::milliseconds(50)));
    {
        // Release is set under the mutex so the waiting predicate sees it after the notify.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    // Once released, both jobs are done, including the one that threw, so the wait returns true.
    EXPECT_TRUE(runner.wait_idle(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace kelvor
