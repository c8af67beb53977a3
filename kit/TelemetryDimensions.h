#pragma once

// The dimensions product events are cut by. Raw values are what the analytics
// service receives, so they never change once shipped.
#include "kit/Transport.h"
#include "kit/SessionMode.h"
#include "kit/MacLinkMethod.h"
#include "kit/MacPermission.h"
#include "kit/SessionEndCause.h"
#include "kit/ConnectionFailureReason.h"
