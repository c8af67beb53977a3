// The loopback TLS peer of the link tests, built here too: a Wi-Fi screen that
// does not know our key answers with its alert.
#include "engine/tls/support/TlsPskServer.cpp"
