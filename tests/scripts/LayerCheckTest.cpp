/*
 * Runs scripts/check-layers on small source trees and checks which includes it accepts. The
 * fixture writes a tree that must pass; the failing tests then add one bad file at a time, expect
 * status 1 and a message with file, line and header, and take the file out again. Together the
 * cases fix an order with platform lowest, then kit, pipeline and engine, and they fix which
 * outside headers a layer may use. The last test runs the same script on the project itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct CheckRun {
    // Stays -1 when the command could not be started or was ended by a signal, so it equals no
    // real exit status.
    int status = -1;
    std::string output;
};

// Runs the check on a tree and keeps what it printed.
CheckRun checkLayers(const fs::path& root) {
    std::string command = std::string(KESTRION_SOURCE_DIR) + "/scripts/check-layers '" + root.string() + "' 2>&1";
    CheckRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    int raw = pclose(pipe);
    // pclose gives a wait status and not the exit code: an exit with 1 arrives as 256 on Linux and
    // has to be unpacked.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

struct FailingFile {
    const char* file;
    const char* text;
    // The text the output must contain, in the form "file:line: includes header".
    const char* named;
};

class LayerTree : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests apart when several run at the same time.
        root = fs::temp_directory_path() / ("layer-check-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run with the same process id may have left its folder, and stale files would
        // change the verdict.
        fs::remove_all(root);
        // Each layer here includes only from itself or from layers below it, so any failure in a
        // later test comes from the file that test adds.
        write("platform/clock/Clock.h", "#pragma once\n#include <chrono>\n");
        write("kit/Ping.h", "#pragma once\n#include \"platform/clock/Clock.h\"\n");
        write("Kestrion/pipeline/Sink.h", "#pragma once\n#include \"kit/Ping.h\"\n");
        write("Kestrion/engine/Engine.cpp", "#include \"Kestrion/pipeline/Sink.h\"\n#include \"kit/Ping.h\"\n");
        // Engine.h is not written anywhere in this tree: the passing test expects the check to
        // judge the path in the include, not whether the header exists.
        write("tools/run/main.cpp", "#include \"Kestrion/engine/Engine.h\"\n");
        // Headers each layer may take from outside.
        write("platform/events/Events.cpp",
              "#include <X11/Xlib.h>\n#include <openssl/ssl.h>\n#include <sys/socket.h>\n");
        write("Kestrion/engine/Json.cpp", "#include <nlohmann/json.hpp>\n#include <cstdint>\n#include <string_view>\n");
        write("Kestrion/app/Loop.cpp", "#include <QCoreApplication>\n#include <QtCore/QTimer>\n#include <QObject>\n");
        write("Kestrion/app/main.cpp", "#include <QApplication>\n#include \"Kestrion/interface/Window.h\"\n");
        write("Kestrion/interface/Window.h", "#pragma once\n#include <QWidget>\n#include <QPainter>\n");
        write("tests/engine/PeerTest.cpp", "#include <openssl/ssl.h>\n#include <QWidget>\n");
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    // Each file alone in the tree fails the check, which names its line.
    template <std::size_t N> void expectEachFails(const FailingFile (&cases)[N]) {
        // Each case relies on the tree from SetUp being accepted, as status 1 must come from the
        // added file alone.
        for (const FailingFile& c : cases) {
            write(c.file, c.text);
            CheckRun run = checkLayers(root);
            EXPECT_EQ(run.status, 1) << c.file;
            EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
            // Without this the next case could get its status 1 from this file.
            fs::remove(root / c.file);
        }
    }
    fs::path root;
};

TEST_F(LayerTree, IncludesThatGoDownOrSideways_Pass) {
    CheckRun run = checkLayers(root);
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(LayerTree, AnUpwardInclude_FailsAndNamesTheLine) {
    struct Case {
        const char* file;
        const char* text;
        const char* named;
    };
    const Case cases[] = {
        {"Kestrion/pipeline/Capture.cpp", "#include <string>\n#include \"Kestrion/engine/MeasurementLog.h\"\n",
         "Kestrion/pipeline/Capture.cpp:2: includes Kestrion/engine/MeasurementLog.h"},
        {"platform/tls/Link.h", "#pragma once\n#include \"kit/ByteLink.h\"\n",
         "platform/tls/Link.h:2: includes kit/ByteLink.h"},
        {"kit/Store.cpp", "  #  include \"Kestrion/app/Shell.h\"\n", "kit/Store.cpp:1: includes Kestrion/app/Shell.h"},
    };
    for (const Case& c : cases) {
        write(c.file, c.text);
        CheckRun run = checkLayers(root);
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
        fs::remove(root / c.file);
    }
}

TEST_F(LayerTree, AnOutsideHeaderBeyondItsLayer_FailsAndNamesTheLine) {
    const FailingFile cases[] = {
        {"Kestrion/engine/Grab.cpp", "#include <vector>\n#include <X11/Xlib.h>\n",
         "Kestrion/engine/Grab.cpp:2: includes <X11/Xlib.h>"},
        {"kit/Tls.h", "#pragma once\n#include <openssl/ssl.h>\n", "kit/Tls.h:2: includes <openssl/ssl.h>"},
        {"Kestrion/pipeline/Fd.cpp", "#include <unistd.h>\n", "Kestrion/pipeline/Fd.cpp:1: includes <unistd.h>"},
        {"Kestrion/engine/Model.h", "#pragma once\n#include <QObject>\n",
         "Kestrion/engine/Model.h:2: includes <QObject>"},
        {"Kestrion/desktop/Backends.cpp", "  #  include <xcb/xcb.h>\n",
         "Kestrion/desktop/Backends.cpp:1: includes <xcb/xcb.h>"},
        {"Kestrion/app/Bridge.cpp", "#include <QObject>\n#include <QWidget>\n",
         "Kestrion/app/Bridge.cpp:2: includes <QWidget>"},
        {"Kestrion/interface/Vue.cpp", "#include <QWidget>\n#include <curl/curl.h>\n",
         "Kestrion/interface/Vue.cpp:2: includes <curl/curl.h>"},
    };
    expectEachFails(cases);
}

TEST_F(LayerTree, AnIncludedSourceFile_FailsWhereverItIs) {
    // The ending of the included name decides here, .cpp or .cc, in quotes or angle brackets.
    // Engine/All.cpp fails although it includes from its own layer.
    const FailingFile cases[] = {
        {"tests/engine/link/support/Peer.cpp", "#include \"engine/tls/support/TlsPskServer.cpp\"\n",
         "tests/engine/link/support/Peer.cpp:1: includes engine/tls/support/TlsPskServer.cpp"},
        {"Kestrion/engine/All.cpp", "#include \"Kestrion/engine/Json.cpp\"\n",
         "Kestrion/engine/All.cpp:1: includes Kestrion/engine/Json.cpp"},
        {"tools/run/Both.cc", "#include <other/Part.cc>\n", "tools/run/Both.cc:1: includes other/Part.cc"},
    };
    expectEachFails(cases);
}

TEST(LayerCheck, ThisRepositoryKeepsItsLayers) {
    // No fixture is needed, as the check runs on the real source tree; a wrong include added to
    // the project fails this test.
    CheckRun run = checkLayers(KESTRION_SOURCE_DIR);
    EXPECT_EQ(run.status, 0) << run.output;
}

} // namespace
