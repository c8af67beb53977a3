#pragma once

#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace kestrion {

struct XDisplayCloser {
    void operator()(Display* display) const;
};
using XDisplayHandle = std::unique_ptr<Display, XDisplayCloser>;

// Opens the named X display (empty: $DISPLAY); null when it cannot be reached.
XDisplayHandle openXDisplay(const std::string& name);

} // namespace kestrion
