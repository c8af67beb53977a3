// Whatever the multiplexer daemon sends back: a reply is read and decoded, or
// turned away, without a crash or an allocation its length field asks for.
#include "Kestrion/engine/USBMux.h"
#include "platform/plist/PropertyList.h"
#include "platform/socket/SocketIO.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kestrion::PropertyList::dictionary(data, size);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // Small inputs fit the socket buffer, so the write never waits for the read.
    if (size <= 65536 && kestrion::SocketIO::writeAll(fds[1], data, size)) {
        ::shutdown(fds[1], SHUT_WR);
        while (kestrion::USBMux::readMessage(fds[0])) {
        }
    }
    kestrion::SocketIO::close(fds[0]);
    kestrion::SocketIO::close(fds[1]);
    return 0;
}
