// A file descriptor closed when it leaves scope (private to the platform layer).
#pragma once

#include <unistd.h>

namespace platform::detail {

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace platform::detail
