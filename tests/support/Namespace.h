#pragma once

#include <string>

namespace kestrion::test {

// Tests that need a network of their own re-run their own executable, limited to
// one inner test, inside a namespace made for it.
enum class NamespaceKind {
    loopbackOnly, // a network namespace with loopback up
    withAvahi,    // tests/support/netns-avahi.sh: its own system bus and avahi-daemon (root only)
};

// True in the inner run.
bool insideTestNamespace();

// Runs `innerTest` (a --gtest_filter) of this executable inside a namespace and
// answers its exit status: 77 when the machine refuses the namespace or the
// inner test skipped. A failed inner run's output goes to stderr.
int runInNamespace(NamespaceKind kind, const std::string& innerTest);

} // namespace kestrion::test
