#pragma once

#include "platform/http/CurlHttpClient.h"

#include <atomic>
#include <memory>

namespace kestrion::testing {

// The test-only way for callers that ask for HTTPS alone to reach a plain
// loopback server: it notes that HTTPS was asked for, then lets the request go
// over plain HTTP, to 127.0.0.1 only.
class LoopbackPlainHttp final : public HttpClient {
public:
    HttpResponse perform(const HttpRequest& request) override;

    // Requests that came asking for HTTPS only, and all of them.
    int httpsAsked() const { return httpsAsked_.load(); }
    int requests() const { return requests_.load(); }

private:
    CurlHttpClient curl_;
    std::atomic<int> httpsAsked_{0};
    std::atomic<int> requests_{0};
};

} // namespace kestrion::testing
