#pragma once
// The alternate stacks signal handlers run on, so that a fault from an overflowed stack still
// reaches its handler. The kernel writes the processor's whole register state into each signal
// frame: with AMX tile data permitted that is over 8 KiB more, and the kernel then refuses any
// alternate stack too small for it (and refuses the permission while a thread has one), so both
// the stacks' size and the order of the two requests matter.
#include <cstddef>

namespace tolvanmere::util {

// Asks the kernel, once per process, for the AMX tile data state; whether it was granted (never
// on processors without the tiles). Called before any alternate stack is installed.
bool tile_state_permitted();

// Bytes of an alternate stack: the largest signal frame the kernel writes on this processor
// (getauxval(AT_MINSIGSTKSZ), never below the historical floor) and room for the handler's own
// frames.
std::size_t alternate_stack_bytes();

// Gives the calling thread an alternate stack of alternate_stack_bytes(), once per thread, after
// tile_state_permitted(); whether the thread has one.
bool install_alternate_stack();

}  // namespace tolvanmere::util
