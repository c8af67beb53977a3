#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kestrion::testing {

// Tests of the Secret Service form run against a keyring of their own. The
// parent process never talks to a Secret Service: it runs the current test
// again in a child under support/private-keyring.sh and reports its result.
struct PrivateKeyringRun {
    // The body already ran in a child (its failures are reported here).
    bool ranElsewhere = false;
    // What the machine lacks, when it cannot give a private keyring.
    std::string missing;
};

PrivateKeyringRun runInPrivateKeyring();

// True in a child started by runInPrivateKeyring().
bool insidePrivateKeyring();

} // namespace kestrion::testing

// At the top of a test that needs the Secret Service.
#define KESTRION_IN_PRIVATE_KEYRING()                                                                                  \
    do {                                                                                                               \
        auto keyringRun = ::kestrion::testing::runInPrivateKeyring();                                                  \
        if (!keyringRun.missing.empty()) GTEST_SKIP() << keyringRun.missing;                                           \
        if (keyringRun.ranElsewhere) return;                                                                           \
    } while (false)
