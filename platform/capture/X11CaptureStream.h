#pragma once

#include "platform/capture/DisplayServer.h"

#include <memory>
#include <string>
#include <variant>

namespace kestrion {

// MIT-SHM grabs of one RandR monitor's rectangle through XCB, the cursor from
// XFixes drawn in, scaled to the stream's size by libyuv. The monitor is looked
// up at every grab, so a monitor that moves or changes size is followed.
class X11CaptureStream {
public:
    static std::variant<std::unique_ptr<CaptureStream>, ServerError> open(const std::string& displayName,
                                                                          std::uint32_t monitor, int width, int height);
};

} // namespace kestrion
