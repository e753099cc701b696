// The crash fixtures' stack overflow: a recursion with a 4 KiB frame that never ends, on
// whichever thread calls it.
#pragma once

namespace fixture {

inline volatile int sink = 0;

__attribute__((noinline)) inline int overflow(int depth) {
    volatile char block[4096];
    block[0] = static_cast<char>(depth);
    const int result = overflow(depth + 1) + block[0];
    sink = sink + 1; // keeps the call from becoming a jump
    return result;
}

} // namespace fixture
