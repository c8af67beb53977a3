#include "support/http/LoopbackPlainHttp.h"

namespace kestrion::testing {

HttpResponse LoopbackPlainHttp::perform(const HttpRequest& request) {
    ++requests_;
    if (request.httpsOnly) ++httpsAsked_;
    if (urlHost(request.url) != "127.0.0.1") {
        HttpResponse refused;
        refused.failure = HttpFailure::transport;
        refused.error = "tests reach 127.0.0.1 only";
        return refused;
    }
    HttpRequest plain = request;
    plain.httpsOnly = false;
    return curl_.perform(plain);
}

} // namespace kestrion::testing
