#pragma once

namespace kestrion::testing {

// Tests of the Secret Service form run against a keyring of their own. The
// parent process never talks to a Secret Service: it runs the current test
// again in a child under support/private-keyring.sh and reports its result.
//
// At the top of such a test: `if (ranInPrivateKeyring()) return;` — true in
// the parent (the child's outcome is already reported), false in the child,
// which then runs the body.
bool ranInPrivateKeyring();

// True in a child started by ranInPrivateKeyring().
bool insidePrivateKeyring();

} // namespace kestrion::testing
