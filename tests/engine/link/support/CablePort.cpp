// The fake daemon's socket paths and the loopback port of the cable tests, built here too.
#include "engine/cable/support/CableTestSupport.cpp"
