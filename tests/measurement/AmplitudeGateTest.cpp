/*
 * Checks a gate that lets HTTP requests through to one configured events host and refuses the
 * rest. A Rig joins the gate to a recording session and a capturing log, so a test can see what
 * would have gone out, what was logged and how many sessions were made. A refused request comes
 * back as cancelled without a session being made. The last test uses loopback servers instead, to
 * see how a real redirect is handled.
 */
#include "Kestrion/measurement/AmplitudeGate.h"
#include "measurement/support/MeasurementTestSupport.h"
#include "support/http/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

using namespace kestrion;
using namespace kestrion::testing;

namespace {

// Stands for the network behind the gate: records what would have gone out.
class RecordingSession final : public HttpClient {
public:
    HttpResponse perform(const HttpRequest& request) override {
        // The two-thread test calls this from both threads at once, and push_back needs the lock.
        std::lock_guard g(m);
        urls.push_back(request.url);
        HttpResponse r;
        r.status = 200;
        return r;
    }
    std::mutex m;
    std::vector<std::string> urls;
};

// The order of members matters: log, session and counter are built before the gate that is given
// them. The factory holds this, so a Rig must stay where it was built; the atomic member already
// rules out copying.
struct Rig {
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
    std::atomic<int> sessionsMade{0};
    AmplitudeGate gate;
    explicit Rig(std::string host, AmplitudeGate::Mode mode = AmplitudeGate::Mode::eventsOnly)
        : gate(mode, std::move(host), log, [this] {
              ++sessionsMade;
              return session;
          }) {}
    HttpResponse send(const std::string& url) {
        HttpRequest r;
        r.method = "POST";
        r.url = url;
        return gate.perform(r);
    }
};

TEST(AmplitudeGate, OnlyTheEventsHostPassesWrittenExactly) {
    struct Case {
        const char* url;
        bool passes;
        // Null where the request passes, as nothing is logged then. Otherwise it is the host at
        // the end of the log line, empty when the URL gives none.
        const char* loggedHost;
    };
    // An events host without a port accepts any port, path and either scheme. The name must match
    // in full and in case, so a longer name that merely begins with it is refused.
    const Case cases[] = {
        {"https://api2.example.org/2/httpapi", true, nullptr},
        {"https://api2.example.org:8443/other/path?q=1#x", true, nullptr},
        {"http://api2.example.org/", true, nullptr},
        {"https://API2.example.org/2/httpapi", false, "API2.example.org"},
        {"https://api2.example.org.evil.test/2/httpapi", false, "api2.example.org.evil.test"},
        {"https://api.eu.example.org/2/httpapi", false, "api.eu.example.org"},
        {"https://sr-client-cfg.example.org/config", false, "sr-client-cfg.example.org"},
        {"https://127.0.0.1/", false, "127.0.0.1"},
        {"", false, ""},
        {"not a url", false, ""},
    };
    for (const auto& c : cases) {
        // A fresh Rig for each case lets the counts below be exactly one or zero.
        Rig rig("api2.example.org");
        HttpResponse r = rig.send(c.url);
        if (c.passes) {
            EXPECT_TRUE(r.ok()) << c.url;
            EXPECT_EQ(rig.session->urls, std::vector<std::string>{c.url});
            EXPECT_EQ(rig.gate.passedCount(), 1u);
            EXPECT_TRUE(rig.log->lines().empty());
        } else {
            EXPECT_EQ(r.failure, HttpFailure::cancelled) << c.url;
            EXPECT_TRUE(rig.session->urls.empty()) << c.url;
            EXPECT_EQ(rig.sessionsMade, 0) << "a refused request makes no session";
            EXPECT_EQ(rig.gate.refusedCount(), 1u);
            // The literal is split before the "e" because a hex escape takes in all hex digits
            // that follow: "\xA9e" would be read as one escape.
            EXPECT_EQ(rig.log->lines(), std::vector<std::string>{std::string("amplitude : requ\xC3\xAAte refus\xC3\xA9"
                                                                             "e vers ") +
                                                                 c.loggedHost});
        }
    }
}

TEST(AmplitudeGate, AHostWithAPortComparesBothAsURLsDo) {
    struct Case {
        const char* eventsHost;
        const char* url;
        bool passes;
    };
    // Once the events host names a port, the port must match too. A URL without one gets 443 for
    // https or 80 for http, so "api2.example.org:443" accepts plain https but not http. In "[::1]"
    // the colons belong to the address, and only one after the bracket starts a port.
    const Case cases[] = {
        {"api2.example.org:8443", "https://api2.example.org:8443/2/httpapi", true},
        {"api2.example.org:8443", "https://api2.example.org/2/httpapi", false},
        {"api2.example.org:8443", "https://api2.example.org:9443/2/httpapi", false},
        {"api2.example.org:8443", "https://api2.example.org.evil.test:8443/", false},
        {"api2.example.org:8443", "https://API2.example.org:8443/", false},
        // No port written: the scheme's.
        {"api2.example.org:443", "https://api2.example.org/2/httpapi", true},
        {"api2.example.org:443", "http://api2.example.org/2/httpapi", false},
        {"api2.example.org:80", "http://api2.example.org/", true},
        {"127.0.0.1:8443", "https://127.0.0.1:8443/2/httpapi", true},
        {"127.0.0.1:8443", "https://127.0.0.1:8444/2/httpapi", false},
        {"[::1]:8443", "https://[::1]:8443/2/httpapi", true},
        {"[::1]:8443", "https://[::1]/2/httpapi", false},
        {"[::1]", "https://[::1]:8443/2/httpapi", true},
        // A port that is no port names no host at all.
        {"api2.example.org:", "https://api2.example.org/", false},
        {"api2.example.org:http", "https://api2.example.org/", false},
        {"api2.example.org:70000", "https://api2.example.org:70000/", false},
        {"api2.example.org:0", "https://api2.example.org/", false},
    };
    for (const auto& c : cases) {
        Rig rig(c.eventsHost);
        HttpResponse r = rig.send(c.url);
        EXPECT_EQ(r.ok(), c.passes) << c.eventsHost << " " << c.url;
        EXPECT_EQ(rig.session->urls.size(), c.passes ? 1u : 0u) << c.eventsHost << " " << c.url;
        if (!c.passes) {
            EXPECT_EQ(rig.log->lines().size(), 1u) << c.eventsHost << " " << c.url;
        }
    }
}

TEST(AmplitudeGate, ClosedOrHostlessGatesPassNothing) {
    Rig closed("api2.example.org", AmplitudeGate::Mode::closed);
    EXPECT_EQ(closed.send("https://api2.example.org/2/httpapi").failure, HttpFailure::cancelled);
    // An empty events host must not match a URL whose own host is empty, though the two are equal
    // as text.
    Rig hostless("");
    EXPECT_EQ(hostless.send("https:///2/httpapi").failure, HttpFailure::cancelled);
    EXPECT_EQ(hostless.send("mailto:x").failure, HttpFailure::cancelled);
    EXPECT_EQ(closed.sessionsMade + hostless.sessionsMade, 0);
}

TEST(AmplitudeGate, TwoThreadsPassingAtOnceShareOneSession) {
    Rig rig("api2.example.org");
    // The barrier lets both threads go together, so their first requests are likely to meet while
    // no session exists yet.
    std::barrier start(2);
    auto go = [&] {
        start.arrive_and_wait();
        for (int i = 0; i < 100; ++i) rig.send("https://api2.example.org/2/httpapi");
    };
    std::thread a(go), b(go);
    // Both threads must have ended before urls is read below, since the test reads it without the
    // lock.
    a.join();
    b.join();
    EXPECT_EQ(rig.sessionsMade, 1);
    EXPECT_EQ(rig.gate.passedCount(), 200u);
    EXPECT_EQ(rig.session->urls.size(), 200u);
}

TEST(AmplitudeGate, ARedirectFromTheEventsHostReachesNothingElse) {
    // This server comes first because the handler of the other one reads its port.
    LoopbackHttpServer elsewhere([](const HttpExchange&) { return HttpReply{}; });
    LoopbackHttpServer events([&](const HttpExchange&) {
        HttpReply r;
        r.status = 302;
        r.headers = {{"Location", "http://localhost:" + std::to_string(elsewhere.port()) + "/stolen"}};
        return r;
    });
    auto log = std::make_shared<CapturingLog>();
    // No factory is passed, so the request really goes out. The host has no port, which lets the
    // server's own port pass.
    AmplitudeGate gate(AmplitudeGate::Mode::eventsOnly, "127.0.0.1", log);
    HttpRequest r;
    r.method = "POST";
    r.url = events.url("/2/httpapi");
    r.body = R"({"api_key":"secret"})";
    HttpResponse answer = gate.perform(r);
    // The redirect is handed back as the answer instead of being followed, so the body with its
    // key stays with the events host.
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(events.hits(), 1u);
    EXPECT_EQ(elsewhere.hits(), 0u);
}

} // namespace
