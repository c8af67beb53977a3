#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

namespace kestrion::test {

// An X server started for one test, on a display number of its own, stopped
// when dropped.
//   dummy: Xorg with the dummy video driver (root only): one RandR output of
//          1920 × 1080 and a framebuffer that can grow to 8192 × 8192, so a
//          monitor can be placed beside the main one.
//   xvfb:  Xvfb with one large screen; for tests that need only the main screen.
// Neither has DPMS.
class XServer final {
public:
    enum class Kind { dummy, xvfb };

    // Null, with the reason in `whyNot`, when this machine cannot run it; tests
    // then skip with that reason.
    static std::unique_ptr<XServer> start(Kind kind, std::string& whyNot);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":<n>"
    const std::string& display() const { return display_; }
    const std::string& folder() const { return folder_; }
    bool running();
    // Ends the server and waits for it, keeping its display number reserved until
    // this object goes: a client that reconnects then finds no server, never the
    // server of another test that took the freed number.
    void stop();

private:
    XServer() = default;
    pid_t pid_ = -1;
    std::string display_;
    std::string folder_;
    // The lock file held in our name, when we hold one.
    std::string lock_;
    // The stopped server's socket name, held so no server started later takes the number.
    int heldName_ = -1;
};

} // namespace kestrion::test
