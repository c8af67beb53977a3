#include "support/XServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>

namespace kestrion::test {
namespace {

bool answers(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d) XCloseDisplay(d);
    return d != nullptr;
}

// A test that ends its X server under a client that reconnects by name: the
// freed number must not be handed to the next server started meanwhile (the
// race that once let a capture test reach another test's server).
TEST(XServerReservation, AStoppedServersNumberIsNotTakenByTheNextServer) {
    std::string why;
    auto first = XServer::start(XServer::Kind::xvfb, why);
    if (!first) GTEST_SKIP() << why;
    const std::string number = first->display();
    ASSERT_TRUE(answers(number));
    first->stop();
    EXPECT_FALSE(first->running());

    auto second = XServer::start(XServer::Kind::xvfb, why);
    ASSERT_TRUE(second) << why;
    EXPECT_NE(second->display(), number);
    EXPECT_FALSE(answers(number)) << "a client reconnecting to the stopped display found a server";
    EXPECT_TRUE(answers(second->display()));
}

} // namespace
} // namespace kestrion::test
