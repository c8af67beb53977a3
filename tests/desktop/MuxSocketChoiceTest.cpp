/*
 * Checks, row by row, which values muxSocketFromEnvironment() takes as a socket path and which it
 * reports as a problem.
 */
#include "Kestrion/desktop/DesktopBackends.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

// Unset and empty values give neither a path nor a problem. The exact capitals UNIX: followed by
// an absolute path longer than a lone slash give that path, spaces kept; the other forms give a
// problem and no path.
TEST(MuxSocketChoice, OnlyAUnixSocketPathNamesAnotherDaemon) {
    struct Case {
        const char* value; // null: unset
        std::optional<std::string> path;
        bool problem;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, false},
        {"", std::nullopt, false},
        {"UNIX:/run/user/1000/usbmuxd.sock", std::string("/run/user/1000/usbmuxd.sock"), false},
        {"UNIX:/tmp/a b", std::string("/tmp/a b"), false},
        // The TCP form the daemon's library also reads is no Unix socket.
        {"127.0.0.1:27015", std::nullopt, true},
        {"UNIX:relative/path", std::nullopt, true},
        {"UNIX:", std::nullopt, true},
        {"UNIX:/", std::nullopt, true},
        {"unix:/tmp/x", std::nullopt, true},
        {"/var/run/usbmuxd", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        MuxSocketChoice choice = muxSocketFromEnvironment(c.value);
        EXPECT_EQ(choice.path, c.path);
        // Only the presence of a problem is compared, so its wording can change freely.
        EXPECT_EQ(choice.problem.has_value(), c.problem);
    }
}

} // namespace
} // namespace kestrion
