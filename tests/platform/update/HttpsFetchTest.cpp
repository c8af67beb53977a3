/*
 * Fetches over HTTPS from a local test server and checks what a request may reach, how much it may
 * bring back and how it ends early. The server counts connections and requests separately, which
 * lets the tests tell a refusal before connecting from one during the TLS handshake.
 */
#include "platform/update/HttpsFetch.h"

#include "HttpsTestServer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrion {
namespace {

TEST(HttpsFetch, OnlyAbsoluteHttpsAddressesWithAHostCount) {
    struct Case {
        const char* url;
        bool https;
    };
    // The scheme is matched in either case, the host must not be empty, and a leading space is not
    // trimmed away.
    const Case cases[] = {
        {"https://127.0.0.1:8443/feed.json", true}, {"HTTPS://example.org/x", true},
        {"http://127.0.0.1/feed.json", false},      {"file:///etc/passwd", false},
        {"ftp://host/x", false},                    {"https:///feed.json", false},
        {"https://", false},                        {"//host/x", false},
        {"feed.json", false},                       {"", false},
        {" https://host/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isHttpsUrl(c.url), c.https) << c.url;
}

TEST(HttpsFetch, TrustsOnlyTheGivenCertificateAndKeepsToTheSizeLimit) {
    testing::HttpsTestServer server;
    server.serve("/feed.json", std::string(1000, 'x'));
    HttpsRequest request;
    request.url = server.url("/feed.json");
    // The limit is inclusive: 1000 bytes pass at 1000. At 999 the answer fails with tooLarge set
    // and an empty body, not a shortened one.
    request.maxBytes = 1000;
    request.caFile = server.caFile();

    auto ok = httpsGet(request);
    EXPECT_TRUE(ok.ok) << ok.problem;
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body.size(), 1000u);

    request.maxBytes = 999;
    auto large = httpsGet(request);
    EXPECT_FALSE(large.ok);
    EXPECT_TRUE(large.tooLarge);
    EXPECT_TRUE(large.body.empty());

    // The system's authorities do not vouch for the test's own certificate.
    request.maxBytes = 1000;
    request.caFile.reset();
    auto untrusted = httpsGet(request);
    EXPECT_FALSE(untrusted.ok);
    EXPECT_FALSE(untrusted.problem.empty());
    // The two requests are those made with the test's CA file; the third call ended before it
    // could send one.
    EXPECT_EQ(server.requests("/feed.json"), 2);

    // Connections are compared here, since a plain HTTP address must be refused before a socket is
    // opened.
    const int before = server.connections();
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/feed.json";
    request.caFile = server.caFile();
    auto plain = httpsGet(request);
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(server.connections(), before);
}

TEST(HttpsFetch, ACancelledTransferEndsWithoutAnAnswer) {
    testing::HttpsTestServer server;
    testing::HttpsTestServer::Answer stall;
    stall.stall = true;
    server.serve("/archive", stall);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    HttpsRequest request;
    request.url = server.url("/archive");
    request.maxBytes = 1000;
    request.caFile = server.caFile();
    request.cancelled = cancelled;
    // httpsGet blocks, so it runs on a thread of its own with a copy of the request; the cancel
    // flag is shared between both. Waiting until the server has seen the request makes sure that a
    // running transfer is cancelled, not one that has yet to start.
    auto pending = std::async(std::launch::async, [request] { return httpsGet(request); });
    while (server.requests("/archive") == 0) std::this_thread::yield();
    cancelled->store(true);
    auto response = pending.get();
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.problem, "the transfer was cancelled");
}

} // namespace
} // namespace kestrion
