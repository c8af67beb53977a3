/*
 * Checks when Published and Signal call their callbacks and how a Subscription handle governs
 * that. Subscribing to a Published delivers the stored value at once, and a write delivers the new
 * value before storing it. Destroying or cancelling the handle ends delivery, while moving it
 * carries the subscription along. Signal obeys the same handle rule but has no value and makes no
 * call on subscribing.
 */
#include "kit/Publisher.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace kestrion;

TEST(Published, CurrentValueOnSubscribeThenEveryWriteBeforeItIsStored) {
    Published<int> value(7);
    std::vector<std::pair<int, int>> seen; // delivered, stored at delivery
    Subscription sub = value.subscribe([&](const int& v) { seen.emplace_back(v, value.value()); });
    value.write(8);
    value.write(8);
    EXPECT_FALSE(value.writeIfChanged(8));
    EXPECT_TRUE(value.writeIfChanged(9));
    // The second number lags one write behind: {8, 7} arrives while 7 is still stored, {8, 8}
    // shows that write repeats an equal value, and writeIfChanged(8) adds no pair.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{7, 7}, {8, 7}, {8, 8}, {9, 8}}));
    EXPECT_EQ(value.value(), 9);
}

TEST(Published, DroppedOrCancelledSubscriptionReceivesNothing) {
    Published<int> value(0);
    int calls = 0;
    {
        Subscription sub = value.subscribe([&](const int&) { ++calls; });
        value.write(1);
    }
    value.write(2);
    EXPECT_EQ(calls, 2);

    Subscription moved;
    {
        Subscription sub = value.subscribe([&](const int&) { ++calls; });
        moved = std::move(sub);
    }
    value.write(3); // the moved-to handle keeps the subscription
    EXPECT_EQ(calls, 4);
    moved.cancel();
    value.write(4);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(value.subscriberCount(), 0u);
}

TEST(Published, SubscriberDroppedByAnEarlierOneDuringDeliveryIsNotCalled) {
    Published<int> value(0);
    std::optional<Subscription> second;
    std::vector<int> order;
    Subscription first = value.subscribe([&](const int& v) {
        order.push_back(10 + v);
        if (v == 1) second.reset();
    });
    second = value.subscribe([&](const int& v) { order.push_back(20 + v); });
    value.write(1);
    value.write(2);
    // Subscribing gives 10 and 20. write(1) gives 11 and drops second before its turn, so 21 never
    // appears, and write(2) reaches first only.
    EXPECT_EQ(order, (std::vector<int>{10, 20, 11, 12}));
}

TEST(Published, SubscriberMayCancelItselfDuringDelivery) {
    Published<int> value(0);
    int calls = 0;
    Subscription self;
    self = value.subscribe([&](const int& v) {
        ++calls;
        if (v == 1) self.cancel();
    });
    value.write(1);
    value.write(2);
    EXPECT_EQ(calls, 2);
}

TEST(Published, SubscriptionMayOutliveThePublisher) {
    Subscription sub;
    {
        auto value = std::make_unique<Published<int>>(1);
        sub = value->subscribe([](const int&) {});
        EXPECT_TRUE(sub.active());
    }
    EXPECT_FALSE(sub.active());
    sub.cancel();
}

TEST(Signal, SendsToLiveSubscribersOnly) {
    Signal signal;
    int calls = 0;
    Subscription a = signal.subscribe([&] { ++calls; });
    {
        Subscription b = signal.subscribe([&] { ++calls; });
        signal.send();
    }
    signal.send();
    EXPECT_EQ(calls, 3);
}
