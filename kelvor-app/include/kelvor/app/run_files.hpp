#pragma once
// The files of one export run that several assets write alike (a texture
// that many materials name): each file made once per source it is made
// from, each source read and converted once however many files it goes to
// (later files copy the first), and objects that the uses of one key share
// while any of them is under way.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <tbb/task_arena.h>

#include "kelvor/threads/once_table.hpp"

namespace kelvor {

// What became of a file of an export run: written; not written because its
// source holds nothing for it (`Absent`) or could not be read (`ReadFailed`);
// or its write failed, with the error text.
struct RunFileOutcome {
    enum class Kind : uint8_t { Written, Absent, ReadFailed, WriteFailed };
    Kind kind = Kind::Written;
    std::string error;  // WriteFailed: the write's error text

    static RunFileOutcome write_failed(std::string text) { return {Kind::WriteFailed, std::move(text)}; }
    bool operator==(const RunFileOutcome&) const = default;
};

// A file of the run and the source its bytes come from, as the game names the
// source (an image entry; a virtual texture's region and layer). Only uses of
// one source share a file's outcome: a different source that maps to the same
// file writes it as it would alone (the later write wins).
struct RunFileKey {
    std::filesystem::path file;
    std::string source;

    bool operator==(const RunFileKey&) const = default;
};

struct RunFileKeyHash {
    size_t operator()(const RunFileKey& key) const noexcept {
        return std::filesystem::hash_value(key.file) ^ (std::hash<std::string>{}(key.source) * 0x9E3779B97F4A7C15ull);
    }
};

// A file written from a source: its path, and the size and hash of the bytes
// written, by which a later copy tells whether the file still holds them.
struct RunSourceFile {
    std::filesystem::path path;
    uint64_t size = 0;
    uint64_t hash = 0;

    bool operator==(const RunSourceFile&) const = default;
};

// What making one file from its source gave: the file's outcome; whether a
// failure lies in the source itself (it cannot be read, holds nothing for
// the file or cannot be converted), so that every file of the source fails
// alike; and, for a written file, the file as the source's other files copy it.
struct RunSourceOutcome {
    RunFileOutcome outcome;
    bool source_failed = false;
    std::optional<RunSourceFile> file;
};

// The table of one export run: made when the run starts and released when it
// ends, so the next run writes afresh. Every call may wait for another
// thread's making, which sleeps (it costs no processor time); makers run
// isolated, so a thread never comes to wait for what it is making itself.
class RunFiles {
public:
    // The outcome of the key's file: made by `make()` for the first use of the
    // key; every later use waits while it is made and shares it.
    template <class Make>
    const RunFileOutcome& file(const RunFileKey& key, Make&& make) {
        return files_.get(key, std::forward<Make>(make));
    }

    // One file of `source`, made from the source once per run: the first use
    // makes its file with `make()` (a RunSourceOutcome). A later use, of any
    // file of the source, waits while a use makes it; then it gets the
    // source's failure when the failure lies in the source, or else copies the
    // file made first with `copy(file)`, which gives the outcome of its own
    // file, or none when that file no longer holds the bytes written (it is
    // then forgotten). When there is no file to copy (the first write failed
    // or its file is forgotten) the use makes its file itself, and what it
    // writes is the file later uses copy. `make` runs isolated, as a
    // OnceTable maker does, while the uses of the source wait for it.
    template <class Make, class Copy>
    RunFileOutcome from_source(const std::string& source, Make&& make, Copy&& copy) {
        Source& s = source_of(source);
        std::unique_lock lock(s.mutex);
        for (;;) {
            s.changed.wait(lock, [&] { return !s.making; });
            if (s.failure) return *s.failure;
            if (s.file) {
                const RunSourceFile file = *s.file;
                lock.unlock();
                std::optional<RunFileOutcome> copied = copy(file);
                if (copied) return std::move(*copied);
                lock.lock();
                if (s.file == file) s.file.reset();
                continue;
            }
            s.making = true;
            lock.unlock();
            RunSourceOutcome made;
            try {
                made = tbb::this_task_arena::isolate([&]() -> RunSourceOutcome { return make(); });
            } catch (...) {
                lock.lock();
                s.making = false;
                lock.unlock();
                s.changed.notify_all();
                throw;
            }
            lock.lock();
            s.making = false;
            if (made.source_failed) s.failure = made.outcome;
            else if (made.file) s.file = std::move(made.file);
            lock.unlock();
            s.changed.notify_all();
            return std::move(made.outcome);
        }
    }

    // The object of type T that the uses of `key` share while any of them
    // holds it (a virtual texture's read buffers while materials that read it
    // are under way): made by the first, released when the last lets go, made
    // afresh for a later use. Every use of a key asks for the same T.
    template <class T>
    std::shared_ptr<T> shared(const std::string& key) {
        std::lock_guard lock(shared_mutex_);
        if (auto it = shared_.find(key); it != shared_.end())
            if (auto held = it->second.lock()) return std::static_pointer_cast<T>(held);
        // Keys whose objects are gone are dropped whenever the table has
        // doubled, so a run of many keys keeps few.
        if (shared_.size() >= prune_at_) {
            std::erase_if(shared_, [](const auto& entry) { return entry.second.expired(); });
            prune_at_ = std::max<size_t>(64, 2 * shared_.size());
        }
        auto made = std::make_shared<T>();
        shared_[key] = made;
        return made;
    }

private:
    struct Source {
        std::mutex mutex;
        std::condition_variable changed;
        bool making = false;
        std::optional<RunFileOutcome> failure;
        std::optional<RunSourceFile> file;
    };

    Source& source_of(const std::string& source) {
        std::lock_guard lock(sources_mutex_);
        std::unique_ptr<Source>& s = sources_[source];
        if (!s) s = std::make_unique<Source>();
        return *s;
    }

    OnceTable<RunFileKey, RunFileOutcome, RunFileKeyHash> files_;
    std::mutex sources_mutex_;
    // Behind pointers: a rehash moves none of them.
    std::unordered_map<std::string, std::unique_ptr<Source>> sources_;
    std::mutex shared_mutex_;
    std::unordered_map<std::string, std::weak_ptr<void>> shared_;
    size_t prune_at_ = 64;
};

}  // namespace kelvor
