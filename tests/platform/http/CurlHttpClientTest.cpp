/*
 * Runs CurlHttpClient against small servers on the loopback address and checks both what the
 * client returns and what the server saw. Each test builds a server with a handler, fills an
 * HttpRequest, calls perform and reads the HttpResponse. Two questions are kept apart there: ok()
 * says that an answer came, success() that its status was a good one, and `failure` tells why no
 * usable answer came. The last test covers urlHost, which needs no server.
 */
#include "platform/http/CurlHttpClient.h"
#include "support/http/HttpsTestServer.h"
#include "support/http/LoopbackHttpServer.h"

#include <gtest/gtest.h>

using namespace kestrion;
using namespace kestrion::testing;
using namespace std::chrono_literals;

namespace {

HttpReply ok(std::string body) {
    HttpReply r;
    r.body = std::move(body);
    return r;
}

TEST(CurlHttpClient, GetsAndPostsWithNothingExtraAsked) {
    LoopbackHttpServer server([](const HttpExchange& ex) { return ok(ex.method == "POST" ? "posted" : "got"); });
    CurlHttpClient client;
    HttpRequest get;
    get.url = server.url("/config.json?x=1");
    HttpResponse r = client.perform(get);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "got");

    HttpRequest post;
    post.method = "POST";
    post.url = server.url("/2/httpapi");
    // The second header's value holds a line break that would start a header line of its own. The
    // whole header must be left out, so neither "evil" nor "injected" may turn up below.
    post.headers = {{"Content-Type", "application/json"}, {"Evil", "a\r\nInjected: yes"}};
    // Big enough that some libcurl versions would add "Expect: 100-continue" by themselves; the
    // check for "expect" below shows that the client suppresses it.
    post.body = std::string(5000, 'x');
    r = client.perform(post);
    EXPECT_EQ(r.body, "posted");

    auto seen = server.received();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/config.json?x=1");
    EXPECT_EQ(seen[1].body.size(), 5000u);
    EXPECT_EQ(seen[1].headers.at("content-type"), "application/json");
    // The recorded header names are looked up in lower case. None of these may be sent unless the
    // caller asked for it.
    for (const auto& ex : seen) {
        EXPECT_EQ(ex.headers.count("cookie"), 0u);
        EXPECT_EQ(ex.headers.count("accept-encoding"), 0u);
        EXPECT_EQ(ex.headers.count("authorization"), 0u);
        EXPECT_EQ(ex.headers.count("expect"), 0u);
        EXPECT_EQ(ex.headers.count("injected"), 0u);
        EXPECT_EQ(ex.headers.count("evil"), 0u);
    }
}

TEST(CurlHttpClient, ARedirectIsTheAnswer) {
    // Declared before `server`, whose handler refers to it, so it is destroyed after it.
    LoopbackHttpServer elsewhere([](const HttpExchange&) { return ok("elsewhere"); });
    LoopbackHttpServer server([&](const HttpExchange&) {
        HttpReply r;
        r.status = 302;
        r.headers = {{"Location", elsewhere.url("/stolen")}, {"Set-Cookie", "a=b"}};
        return r;
    });
    CurlHttpClient client;
    HttpRequest req;
    req.url = server.url("/");
    HttpResponse r = client.perform(req);
    // A 302 is a complete answer, so ok() holds, but it is no success. The zero hits on the other
    // server prove that the redirect was not followed.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.status, 302);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(elsewhere.hits(), 0u);
    // No cookie kept from the answer before.
    client.perform(req);
    EXPECT_EQ(server.received().at(1).headers.count("cookie"), 0u);
}

TEST(CurlHttpClient, SizeLimitCutsTheBodyWhileItArrives) {
    struct Case {
        std::size_t size;
        bool chunked;
        bool accepted;
    };
    // The limit is inclusive: 65536 bytes pass and 65537 don't. A chunked body announces no total
    // length, so there only counting the bytes as they arrive can end the transfer.
    const Case cases[] = {
        {65536, false, true},
        {65537, false, false},
        {65537, true, false},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const HttpExchange&) {
            HttpReply r = ok(std::string(c.size, 'a'));
            r.chunkedAndHang = c.chunked;
            return r;
        });
        CurlHttpClient client;
        HttpRequest req;
        req.url = server.url("/");
        req.maxBodyBytes = 65536;
        // A body held whole would wait out this limit; one cut off comes back at once.
        req.timeout = c.chunked ? 60s : 5s;
        HttpResponse r = client.perform(req);
        if (c.accepted) {
            EXPECT_TRUE(r.success());
            EXPECT_EQ(r.body.size(), c.size);
        } else {
            // Over the limit, the caller gets no partial body, only the failure.
            EXPECT_EQ(r.failure, HttpFailure::tooLarge) << c.size << " chunked " << c.chunked;
            EXPECT_TRUE(r.body.empty());
        }
    }
}

TEST(CurlHttpClient, TimeOutClosedPortAndRefusedSchemes) {
    LoopbackHttpServer silent([](const HttpExchange&) {
        HttpReply r;
        r.silent = true;
        return r;
    });
    CurlHttpClient client;
    HttpRequest req;
    req.url = silent.url("/");
    req.timeout = 300ms;
    EXPECT_EQ(client.perform(req).failure, HttpFailure::timeout);

    // Nobody listens on this port, so the connection is refused at once. That must read as a
    // transport failure, distinct from the timeout above, hence the generous 5 seconds.
    req.url = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/";
    req.timeout = 5s;
    EXPECT_EQ(client.perform(req).failure, HttpFailure::transport);

    // Schemes other than HTTP and HTTPS, an empty address and plain text all end as transport
    // failures. The empty body shows that nothing of a local file comes back.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "", "not a url"}) {
        req.url = url;
        HttpResponse r = client.perform(req);
        EXPECT_EQ(r.failure, HttpFailure::transport) << url;
        EXPECT_TRUE(r.body.empty());
    }
}

TEST(CurlHttpClient, HttpsVerifiesTheCertificate) {
    // A plain server spoken to over TLS fails; it never passes as a success.
    LoopbackHttpServer server([](const HttpExchange&) { return ok("x"); });
    CurlHttpClient client;
    HttpRequest req;
    req.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    // The plain server can't complete a TLS handshake, and the attempt may either break or stall.
    // The short limit covers the stall, and only ok() is checked because the kind of failure may
    // differ.
    req.timeout = 500ms;
    EXPECT_FALSE(client.perform(req).ok());

    // A real TLS server with a certificate nobody vouches for is refused.
    HttpsTestServer tls;
    tls.serve("/", "x");
    req.url = tls.url("/");
    req.timeout = 5s;
    HttpResponse r = client.perform(req);
    EXPECT_EQ(r.failure, HttpFailure::transport);
    // The error text must mention the certificate, so that another transport failure can't pass
    // for this one. Zero requests show that the client gave up before sending anything.
    EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
    EXPECT_EQ(tls.requests("/"), 0);
}

TEST(UrlHost, KeepsLetterCaseAndDropsThePort) {
    struct Case {
        const char* url;
        const char* host;
    };
    // User name, password, port and the brackets of an IPv6 address are stripped. Addresses
    // without a host part, such as "mailto:someone" or a relative path, give an empty string.
    const Case cases[] = {
        {"https://api2.example.org/2/httpapi", "api2.example.org"},
        {"https://API2.Example.org:8443/x?y=1", "API2.Example.org"},
        {"http://127.0.0.1:9/", "127.0.0.1"},
        {"http://[::1]:80/", "::1"},
        {"https://user:pw@host.example/", "host.example"},
        {"mailto:someone", ""},
        {"", ""},
        {"/relative/path", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(urlHost(c.url), c.host) << c.url;
}

} // namespace
