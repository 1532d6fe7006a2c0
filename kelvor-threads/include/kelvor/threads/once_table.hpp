#pragma once
// Values made once per key by whichever pool job asks for the key first.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <variant>

#include <tbb/task_arena.h>

namespace kelvor {

// Each key's value is made by the first caller of `get` for that key; every
// other caller gets the same value, success or failure alike, sleeping while
// it is being made (a wait costs no processor time, however long the making).
// The maker runs isolated: while it waits for its own parallel loops it takes
// no other task, so it never comes to wait for a value itself and a chain of
// waiting jobs cannot close on itself; its loops finish on its own thread
// when every other pool thread is asleep here. When `make` throws, every
// caller of that key gets the exception and it is not made again. Values stay
// until the table is destroyed, which must not happen while a call is under
// way.
template <class Key, class Value, class Hash = std::hash<Key>>
class OnceTable {
public:
    // The value of `key`, made by `make()` when no caller has asked before.
    template <class Make>
    const Value& get(const Key& key, Make&& make) {
        std::unique_lock lock(mutex_);
        if (auto it = slots_.find(key); it != slots_.end()) {
            const Slot& slot = *it->second;
            made_.wait(lock, [&] { return slot.index() != 0; });
            return value_of(slot);
        }
        Slot& slot = *slots_.emplace(key, std::make_unique<Slot>()).first->second;
        lock.unlock();
        Slot made;
        try {
            made.template emplace<1>(tbb::this_task_arena::isolate([&]() -> Value { return make(); }));
        } catch (...) {
            made.template emplace<2>(std::current_exception());
        }
        lock.lock();
        slot = std::move(made);
        lock.unlock();
        made_.notify_all();
        return value_of(slot);
    }

    // The number of keys asked for so far.
    size_t size() const {
        std::lock_guard lock(mutex_);
        return slots_.size();
    }

private:
    // Empty while the value is being made; then the value or what `make` threw.
    using Slot = std::variant<std::monostate, Value, std::exception_ptr>;

    static const Value& value_of(const Slot& slot) {
        if (const auto* failure = std::get_if<2>(&slot)) std::rethrow_exception(*failure);
        return std::get<1>(slot);
    }

    mutable std::mutex mutex_;
    std::condition_variable made_;
    // Slots are kept behind pointers: a rehash moves none of them.
    std::unordered_map<Key, std::unique_ptr<Slot>, Hash> slots_;
};

}  // namespace kelvor
