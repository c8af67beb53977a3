#pragma once

// Coarse buckets, so that no exact time or count ever leaves the machine.
// Lower bounds are inclusive, upper bounds exclusive.
#include "kit/InstallAgeBucket.h"
#include "kit/SessionDurationBucket.h"
#include "kit/SessionCountBucket.h"
