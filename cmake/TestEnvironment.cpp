// Linked into every test executable. ctest hands a test only the first of the
// variables listed in its ENVIRONMENT property, so the XDG folders are set
// here, before main: no test writes to the real home's settings or logs.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("KESTRION_SOURCE_DIR", KESTRION_SOURCE_DIR, 0);
        setenv("KESTRION_BINARY_DIR", KESTRION_BINARY_DIR, 0);
        setenv("XDG_STATE_HOME", KESTRION_BINARY_DIR "/test-home/state", 0);
        setenv("XDG_CONFIG_HOME", KESTRION_BINARY_DIR "/test-home/config", 0);
        setenv("XDG_DATA_HOME", KESTRION_BINARY_DIR "/test-home/data", 0);
    }
} const environment;

} // namespace
