/*
 * Checks the stricter side of CurlHttpClient against a local TLS server: requests limited to
 * HTTPS, trust in one given certificate, the size limit and cancelling from another thread.
 * httpsOnly builds the request that the tests then vary one field at a time. Besides the response,
 * the server's counts of requests and connections show how far each attempt got.
 */
#include "platform/http/CurlHttpClient.h"
#include "support/http/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrion {
namespace {

// A request as the updater makes them: HTTPS only, trusting the test's own certificate.
HttpRequest httpsOnly(const testing::HttpsTestServer& server, const std::string& path, std::size_t maxBytes) {
    HttpRequest request;
    request.url = server.url(path);
    request.maxBodyBytes = maxBytes;
    request.httpsOnly = true;
    request.caFile = server.caFile();
    return request;
}

TEST(CurlHttps, OnlyAbsoluteHttpsAddressesWithAHostCount) {
    struct Case {
        const char* url;
        bool https;
    };
    const Case cases[] = {
        {"https://127.0.0.1:8443/feed.json", true},
        {"HTTPS://example.org/x", true},
        {"http://127.0.0.1/feed.json", false},
        {"file:///etc/passwd", false},
        {"ftp://host/x", false},
        {"https:///feed.json", false},
        {"https://", false},
        {"//host/x", false},
        {"feed.json", false},
        {"", false},
        {" https://host/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isHttpsUrl(c.url), c.https) << c.url;
}

TEST(CurlHttps, TrustsOnlyTheGivenCertificateAndKeepsToTheSizeLimit) {
    testing::HttpsTestServer server;
    server.serve("/feed.json", std::string(1000, 'x'));
    CurlHttpClient client;
    // The limit equals the body's size, so the first request passes exactly at the edge and the
    // same body fails at 999.
    HttpRequest request = httpsOnly(server, "/feed.json", 1000);

    auto ok = client.perform(request);
    EXPECT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body.size(), 1000u);

    request.maxBodyBytes = 999;
    auto large = client.perform(request);
    EXPECT_FALSE(large.ok());
    EXPECT_EQ(large.failure, HttpFailure::tooLarge);
    EXPECT_TRUE(large.body.empty());

    // The system's authorities do not vouch for the test's own certificate.
    request.maxBodyBytes = 1000;
    request.caFile.reset();
    auto untrusted = client.perform(request);
    EXPECT_FALSE(untrusted.ok());
    EXPECT_FALSE(untrusted.error.empty());
    // The accepted and the oversized request both reached the server, making two. The untrusted
    // one ended in the handshake and added none.
    EXPECT_EQ(server.requests("/feed.json"), 2);

    // With the certificate given again, only the scheme is wrong now. The unchanged count shows
    // that the client refuses plain HTTP before it even connects.
    const int before = server.connections();
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/feed.json";
    request.caFile = server.caFile();
    auto plain = client.perform(request);
    EXPECT_FALSE(plain.ok());
    EXPECT_EQ(server.connections(), before);
}

TEST(CurlHttps, ACancelledTransferEndsWithoutAnAnswer) {
    testing::HttpsTestServer server;
    testing::HttpsTestServer::Answer stall;
    stall.stall = true;
    server.serve("/archive", stall);
    // Shared by the request and this test, so the flag can be set here while the other thread is
    // inside perform.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    HttpRequest request = httpsOnly(server, "/archive", 1000);
    // Far longer than the test should take, so that the transfer ends through the flag and not as
    // a timeout.
    request.timeout = std::chrono::seconds(60);
    request.cancelled = cancelled;
    auto pending = std::async(std::launch::async, [request] { return CurlHttpClient().perform(request); });
    while (server.requests("/archive") == 0) std::this_thread::yield();
    // The loop above waited for the server to see the request, so this stops a transfer under way
    // and not one that has yet to begin.
    cancelled->store(true);
    auto response = pending.get();
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(response.failure, HttpFailure::cancelled);
    EXPECT_TRUE(response.body.empty());
}

} // namespace
} // namespace kestrion
