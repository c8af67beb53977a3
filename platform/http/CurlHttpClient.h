#pragma once

#include "platform/http/HttpClient.h"

#include <optional>
#include <string>

namespace kestrion {

// libcurl, one easy handle a request: http and https only (https alone when
// asked), TLS verified, no cookies, no netrc, no compression asked for,
// redirects never followed (a 3xx is the answer), the size limit enforced
// while the body arrives.
class CurlHttpClient final : public HttpClient {
public:
    HttpResponse perform(const HttpRequest& request) override;
};

// curl_global_init, once per process; main calls it before any thread starts.
void initialiseHttp();

// The host of a URL as written (letter case kept), without brackets or port;
// empty when the URL has none or cannot be parsed.
std::string urlHost(const std::string& url);

// The port a URL reaches: the one written, else its scheme's (443 for https,
// 80 for http); none when the URL cannot be parsed or its scheme has none.
std::optional<int> urlPort(const std::string& url);

// True when the text is an absolute https:// address with a host.
bool isHttpsUrl(const std::string& url);

} // namespace kestrion
