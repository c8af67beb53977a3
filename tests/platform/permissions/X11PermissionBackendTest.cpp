#include "platform/permissions/PermissionBackend.h"

#include "support/XServer.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

TEST(X11PermissionBackend, ADisplayThatCannotBeReachedAllowsNothing) {
    // No server listens on this number; every answer is a plain no.
    auto backend = makePermissionBackend(":247");
    EXPECT_FALSE(backend->screenCaptureAllowed());
    EXPECT_FALSE(backend->requestScreenCapture());
    EXPECT_FALSE(backend->shareableContentAvailable());
    EXPECT_FALSE(backend->postEventsAllowed());
    EXPECT_FALSE(backend->requestPostEvents());
    auto malformed = makePermissionBackend("not a display name");
    EXPECT_FALSE(malformed->screenCaptureAllowed());
    EXPECT_FALSE(malformed->postEventsAllowed());
}

TEST(X11PermissionBackend, ARunningServerLetsUsReadAPixelAndPost) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) GTEST_SKIP() << whyNot;
    auto backend = makePermissionBackend(server->display());
    EXPECT_TRUE(backend->screenCaptureAllowed());
    EXPECT_TRUE(backend->requestScreenCapture());
    EXPECT_TRUE(backend->shareableContentAvailable());
    EXPECT_TRUE(backend->postEventsAllowed()) << "Xvfb offers XTEST";
    EXPECT_TRUE(backend->requestPostEvents());

    // Each call opens its own connection: a server that goes away is seen at once.
    // Its number stays reserved, so no other test's server answers in its place.
    server->stop();
    EXPECT_FALSE(backend->screenCaptureAllowed());
    EXPECT_FALSE(backend->postEventsAllowed());
}

} // namespace
} // namespace kestrion
