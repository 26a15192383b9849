#pragma once
// The two deterministic streams and their samplers, bit for bit. Each stream is a plain
// value owned by whoever created it; every draw advances it.
#include "random_streams/chacha12.hpp"
#include "random_streams/samplers.hpp"
#include "random_streams/xoshiro256pp.hpp"
