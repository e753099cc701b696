#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void set_current_thread_name(std::string_view name) {
    // The kernel keeps 16 bytes including the terminator.
    char buffer[16] = {};
    std::size_t length = name.size() < 15 ? name.size() : 15;
    name.copy(buffer, length);
    pthread_setname_np(pthread_self(), buffer);
}

std::string get_current_thread_name() {
    char buffer[16] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0) {
        return {};
    }
    return buffer;
}

std::uint32_t current_thread_id() {
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

} // namespace platform
