/*
 * Checks the subscription rules of an observable through a lamp whose one act is to announce a
 * shade. The tests subscribe, turn the lamp and then look at what the callbacks collected, so
 * delivery must be finished when turn returns.
 */
#include "Vantle/Observation/Observable.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vantle;

namespace {

enum class Shade { light, dark };

class Lamp final : public Observable<Shade> {
public:
    void turn(Shade shade) { changed(shade); }
};

TEST(Observable, AnObserverOfOnePropertyHearsOnlyThatOne) {
    Lamp lamp;
    int dark = 0;
    std::vector<Shade> all;
    const Subscription one = lamp.observe(Shade::dark, [&] { ++dark; });
    const Subscription every = lamp.observeAll([&](Shade shade) { all.push_back(shade); });
    lamp.turn(Shade::light);
    lamp.turn(Shade::dark);
    EXPECT_EQ(dark, 1);
    EXPECT_EQ(all, (std::vector<Shade>{Shade::light, Shade::dark}));
}

TEST(Observable, AGoneOrResetSubscriptionHearsNothingMore) {
    Lamp lamp;
    int heard = 0;
    {
        // The inner scope ends this subscription after one change: that light counts 1, the light
        // heard through the moved handle makes 2, and the dark after its reset adds nothing.
        const Subscription scoped = lamp.observeAll([&](Shade) { ++heard; });
        lamp.turn(Shade::light);
    }
    Subscription held = lamp.observeAll([&](Shade) { ++heard; });
    Subscription moved = std::move(held);
    held.reset();  // a moved-from handle owns nothing
    lamp.turn(Shade::light);
    moved.reset();
    lamp.turn(Shade::dark);
    EXPECT_EQ(heard, 2);
}

TEST(Observable, ACallbackMayEndItsOwnAndAnotherSubscriptionWhileItRuns) {
    Lamp lamp;
    std::vector<int> heard;
    // Declared before the callbacks because the first one resets both handles, its own included,
    // while it is being called.
    std::optional<Subscription> first, second;
    first = lamp.observeAll([&](Shade) {
        heard.push_back(1);
        first.reset();
        second.reset();  // removed before its turn: not called for this change
    });
    second = lamp.observeAll([&](Shade) { heard.push_back(2); });
    lamp.turn(Shade::light);
    lamp.turn(Shade::dark);
    EXPECT_EQ(heard, std::vector<int>{1});
}

TEST(Observable, ASubscriptionThatOutlivesItsObservableEndsQuietly) {
    Subscription late;
    {
        Lamp lamp;
        late = lamp.observeAll([](Shade) {});
    }
    // The lamp is destroyed by now, so the reset must not reach into it.
    late.reset();
    SUCCEED();
}

}  // namespace
