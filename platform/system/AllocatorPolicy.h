#pragma once

namespace kestrion {

// The C allocator's settings for a program that runs for weeks and starts a
// new encoder and capture stream at every reconnection. Called once at the top
// of main, before any thread starts: a handful of arenas instead of one per
// thread (eight per core by default), and a fixed threshold above which blocks
// are mapped on their own and unmapped when freed (by default it follows the
// largest block freed, so a second session's frame buffers land in the heap
// and stay there).
void boundAllocatorGrowth();

// Gives the pages of freed blocks back to the system, in every arena. For the
// end of a display, once its encoder and capture buffers are gone; a few
// milliseconds at most.
void returnFreedMemory();

} // namespace kestrion
