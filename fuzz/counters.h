// The fuzzer's inline coverage counters, so that a forked child can hand
// its coverage back to the parent.
#pragma once
#include <cstddef>
#include <cstdint>

uint8_t *counterstart();
size_t countersize();
