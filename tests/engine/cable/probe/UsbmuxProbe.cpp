// usbmux-probe: talks to whatever daemon listens at the default socket path and
// prints what it saw, one "key value" line per check, for RealUsbmuxdTest.
//
//   usbmux-probe SERIAL DEVICEID
#include "Kestrion/engine/USBMux.h"
#include "platform/socket/SocketIO.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace kestrion;

namespace {

std::string describe(const USBMux::ConnectResult& r) {
    if (std::holds_alternative<USBMux::Connected>(r)) return "connected";
    if (auto* f = std::get_if<USBMux::Failed>(&r)) return "failed: " + f->message;
    return "refused";
}

} // namespace

int main(int argc, char** argv) {
    SocketIO::ignoreSigpipe();
    if (argc != 3) {
        std::cerr << "usage: usbmux-probe SERIAL DEVICEID\n";
        return 2;
    }
    const std::string serial = argv[1];
    const std::int64_t deviceID = std::stoll(argv[2]);
    std::cout << "socket " << USBMux::socketPath() << "\n";

    // The daemon's own answer to a listen request.
    if (auto fd = USBMux::openSocket()) {
        const bool sent = USBMux::send({{"MessageType", PlistValue("Listen")}}, *fd);
        auto reply = sent ? USBMux::readMessage(*fd) : std::nullopt;
        const PlistValue* number = nullptr;
        if (reply) {
            auto it = reply->find("Number");
            if (it != reply->end()) number = &it->second;
        }
        std::cout << "listen-reply " << (number && number->integer() ? std::to_string(*number->integer()) : "none")
                  << "\n";
        SocketIO::close(*fd);
    } else {
        std::cout << "listen-reply unreachable\n";
    }

    // A listen session that must stay open while other exchanges come and go.
    USBMux::ListenStop stop;
    std::atomic<bool> ended{false};
    std::atomic<int> events{0};
    std::thread session([&] {
        USBMux::listen([&](std::int64_t, const std::string&) { ++events; }, [&](std::int64_t) { ++events; },
                       [&](std::int64_t) { ++events; }, &stop);
        ended = true;
    });

    std::cout << "trusted " << (USBMux::isTrusted(serial) ? "yes" : "no") << "\n";
    std::cout << "connect " << describe(USBMux::connect(deviceID, 38470)) << "\n";
    std::cout << "listen-open " << (ended ? "no" : "yes") << "\n";
    stop.stop();
    session.join();
    std::cout << "listen-events " << events.load() << "\n";
    return 0;
}
