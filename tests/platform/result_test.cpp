// The must-check result: which side a result holds, through copies and moves, and that a value
// or an error comes out whole.
#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// None is the code of a default ShelfError, which the void result test uses as its "no error"
// fallback.
enum class ShelfCode { None, Missing, Damaged };

// A component error in the usual shape: a code and the text of what it refers to.
struct ShelfError {
    ShelfCode code = ShelfCode::None;
    std::string text;
    // Equality covers both the code and the text, so a comparison also catches an error that lost
    // its text.
    bool operator==(const ShelfError&) const = default;
};

using Count = platform::Result<int, ShelfError>;
using Done = platform::Result<void, ShelfError>;

TEST(Result, EachSideKeepsWhatItWasGiven) {
    struct Case {
        const char* label;
        Count result;
        bool ok;
        int value;           // when ok
        ShelfError error_or; // with the fallback {Damaged, "fallback"}
    };
    // The fallback differs from every error in the table, so getting it back shows that the result
    // held none.
    const ShelfError fallback{ShelfCode::Damaged, "fallback"};
    // Zero as a value and an empty text in an error check that the side is stored apart from the
    // contents, not guessed from them.
    const Case cases[] = {
        {"a value", Count(7), true, 7, fallback},
        {"a value of zero", Count(0), true, 0, fallback},
        {"an error with its text",
         Count(ShelfError{ShelfCode::Missing, "atlas.bin"}),
         false,
         0,
         {ShelfCode::Missing, "atlas.bin"}},
        {"an error without text", Count(ShelfError{ShelfCode::Missing, ""}), false, 0, {ShelfCode::Missing, ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result.ok(), c.ok) << c.label;
        EXPECT_EQ(c.result.error_or(fallback), c.error_or) << c.label;
        // The value is read just for successes, so the 0 in the error rows is not compared.
        if (c.ok) {
            EXPECT_EQ(c.result.value(), c.value) << c.label;
        }
    }
}

TEST(Result, AVoidResultIsASuccessUntilGivenAnError) {
    Done done;
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(done.error_or({}), ShelfError{});
    done = ShelfError{ShelfCode::Damaged, "page 3"};
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), (ShelfError{ShelfCode::Damaged, "page 3"}));
    // The empty braces build a new Done, not an empty ShelfError, so the result is a success
    // again.
    done = {};
    EXPECT_TRUE(done.ok());
}

TEST(Result, AMoveOnlyValueIsHandedOverWithoutACopy) {
    // The return type is spelled out because the two returns have different types, and each
    // converts to the Result.
    auto make = [](int n) -> platform::Result<std::unique_ptr<std::vector<int>>, ShelfError> {
        if (n < 0) {
            return ShelfError{ShelfCode::Missing, std::to_string(n)};
        }
        return std::make_unique<std::vector<int>>(static_cast<std::size_t>(n), 1);
    };
    auto made = make(3);
    ASSERT_TRUE(made.ok());
    // The address is noted before the handover; finding it again in `taken` shows that the same
    // vector changed owner.
    const std::vector<int>* held = made.value().get();
    // Calling value() on a moved result lets the unique_ptr be moved out, which a plain call could
    // not do since it can't be copied.
    std::unique_ptr<std::vector<int>> taken = std::move(made).value();
    EXPECT_EQ(taken.get(), held);
    EXPECT_EQ(taken->size(), 3u);

    auto refused = make(-2);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(std::move(refused).error().text, "-2");
}

TEST(Result, CopiesAndMovesKeepTheSideAndTheText) {
    // A text of 200 characters is too long for the usual in-string buffer, so copies and moves
    // have to handle memory on the heap.
    const Count failed(ShelfError{ShelfCode::Damaged, std::string(200, 'x')});
    Count copy = failed;
    const Count moved = std::move(copy);
    // `failed` is checked again to show that copying left it whole. `copy` has been moved from, so
    // its contents are not examined.
    for (const Count* r : {&failed, &moved}) {
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error().code, ShelfCode::Damaged);
        EXPECT_EQ(r->error().text, std::string(200, 'x'));
    }
    Count counted(4);
    // Assignment has to change the side both ways, from a value to an error here and back to a
    // value below.
    counted = failed;
    EXPECT_FALSE(counted.ok());
    counted = Count(5);
    ASSERT_TRUE(counted.ok());
    // value() gives access to the stored number itself, so adding 1 to the 5 is seen by the next
    // read.
    counted.value() += 1;
    EXPECT_EQ(counted.value(), 6);
}

} // namespace
