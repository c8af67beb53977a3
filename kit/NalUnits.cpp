/*
 * Walks from length prefix to length prefix and collects views without copying bytes; the first
 * fault discards the units already found.
 */
#include "kit/NalUnits.h"

namespace kestrion {

NalUnits NalUnits::split(std::span<const std::uint8_t> data) {
    NalUnits result;
    std::size_t at = 0;
    while (at < data.size()) {
        Fault fault = Fault::none;
        std::size_t length = 0;
        if (data.size() - at < 4) {
            fault = Fault::cutLength;
        } else {
            length = (std::size_t(data[at]) << 24) | (std::size_t(data[at + 1]) << 16) |
                     (std::size_t(data[at + 2]) << 8) | std::size_t(data[at + 3]);
            at += 4;
            // The prefix is already passed here: a length of 5 with 4 bytes left is an overrun.
            if (length == 0) fault = Fault::empty;
            else if (length > data.size() - at) fault = Fault::overrun;
        }
        if (fault != Fault::none) return NalUnits{{}, fault};
        result.units.push_back(data.subspan(at, length));
        at += length;
    }
    return result;
}

} // namespace kestrion
