// Built by the result_must_be_checked test, which expects the compiler to warn about both calls
// in tidy(), on lines 15 and 16: a result dropped unread, whether it holds a value or only says
// whether the call failed.
#include "platform/result.h"

struct ShelfError {
    int code = 0;
};

platform::Result<int, ShelfError> count_books();
platform::Result<void, ShelfError> dust_shelf();

void tidy() {
    // Line 15 and 16:
    count_books();
    dust_shelf();
}
