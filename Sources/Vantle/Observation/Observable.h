#pragma once

// How a model or a desk tells its views that one of its properties changed. Each observed type
// names its properties in an enum of its own and derives from Observable of that enum; a view
// keeps the Subscription that observe() returns for as long as it follows, and destroying it ends
// the following, so a window that closes before its desk is never called again. Observables
// belong to the main thread like the models: subscribe, notify and unsubscribe there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vantle {

// The handle of one callback; destroying or resetting it removes the callback. Movable, not copyable.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
        if (auto cancel = std::exchange(cancel_, {})) cancel();
    }

private:
    std::function<void()> cancel_;
};

template <class Property>
class Observable {
public:
    Observable() = default;
    // Observers follow one object: a copy starts with none.
    Observable(const Observable&) : callbacks_(std::make_shared<Callbacks>()) {}
    Observable& operator=(const Observable&) { return *this; }
    virtual ~Observable() = default;

    // Calls `callback` after each change of `property`.
    [[nodiscard]] Subscription observe(Property property, std::function<void()> callback) {
        return add([property, callback = std::move(callback)](Property changed) {
            if (changed == property) callback();
        });
    }
    // Calls `callback` with each property that changes.
    [[nodiscard]] Subscription observeAll(std::function<void(Property)> callback) { return add(std::move(callback)); }

protected:
    // Tells the observers that `property` changed. A callback added meanwhile is first called by
    // the next change; one removed meanwhile is not called any more.
    void changed(Property property) const {
        std::vector<std::uint64_t> ids;
        ids.reserve(callbacks_->entries.size());
        for (const auto& entry : callbacks_->entries) ids.push_back(entry.first);
        const std::shared_ptr<Callbacks> keep = callbacks_;
        for (std::uint64_t id : ids) {
            auto found = keep->entries.find(id);
            if (found == keep->entries.end()) continue;
            // A copy: the callback may remove itself while it runs.
            auto callback = found->second;
            callback(property);
        }
    }

private:
    struct Callbacks {
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::function<void(Property)>> entries;
    };

    Subscription add(std::function<void(Property)> callback) {
        const std::uint64_t id = callbacks_->next++;
        callbacks_->entries.emplace(id, std::move(callback));
        return Subscription([weak = std::weak_ptr<Callbacks>(callbacks_), id] {
            if (auto callbacks = weak.lock()) callbacks->entries.erase(id);
        });
    }

    std::shared_ptr<Callbacks> callbacks_ = std::make_shared<Callbacks>();
};

}  // namespace vantle
