/*
 * Turns a capture refusal into a general SourceError, with its own domain, the enumerator's value
 * as code and its name as text, and recognises such an error again.
 */
#pragma once

#include "Kestrion/pipeline/FrameSource.h"

#include <cstdint>
#include <string>

namespace kestrion {

// The screen-capture source's own refusals, in this order.
enum class CaptureError : std::int64_t {
    // Values count up from 0, so sessionLocked is 3; a case inserted earlier shifts the codes
    // after it.
    virtualDisplayRefused,
    virtualDisplayNotOffered,
    displaysAsleep,
    sessionLocked,
    virtualDisplayNotOnline,
};

inline constexpr const char* captureErrorDomain = "kestrion.capture.source";

// The case name, as log lines show it.
inline const char* captureErrorName(CaptureError error) {
    switch (error) {
    case CaptureError::virtualDisplayRefused: return "virtualDisplayRefused";
    case CaptureError::virtualDisplayNotOffered: return "virtualDisplayNotOffered";
    case CaptureError::displaysAsleep: return "displaysAsleep";
    case CaptureError::sessionLocked: return "sessionLocked";
    case CaptureError::virtualDisplayNotOnline: return "virtualDisplayNotOnline";
    }
    return "?";
}

inline SourceError sourceError(CaptureError error) {
    return SourceError{captureErrorDomain, static_cast<std::int64_t>(error), captureErrorName(error)};
}

inline bool isCaptureError(const SourceError& error, CaptureError which) {
    // The domain is compared too, since another domain may use the same number.
    return error.domain == captureErrorDomain && error.code == static_cast<std::int64_t>(which);
}

} // namespace kestrion
