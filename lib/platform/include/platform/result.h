// A must-check result: either a value or the error of the component that produced it. Calls
// that can fail for a reason their caller shows or logs return one instead of a status with an
// out-parameter for the reason.
//
// The error is the component's own type and carries the code and the text of what the code
// refers to (a file, a key, a name; may be empty), in the shape of zipreader::ZipError with its
// describe: for example zephro::mods::ModOpenError, a ModOpenStatus and its detail, whose code
// reads as text through describe_open_status.
//
//     platform::Result<Package, PackageError> opened = open_package(path);
//     if (!opened.ok()) {
//         report(opened.error());
//         return;
//     }
//     use(opened.value());
//
// Result<void, E> is the result of a call that gives nothing back but can fail; a
// default-constructed one is the success.
//
// The type is [[nodiscard]]: dropping a returned result is a compiler warning. An error that
// is never looked at does not abort. Reading value() of a failed result, or error() of a
// successful one, is a programmer error: it asserts, and where asserts are compiled out it
// throws std::bad_variant_access.
//
// Header-only, no state; a result belongs to the thread that holds it.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

template <typename T, typename E>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, E>, "a value and an error of one type cannot be told apart");
    static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>, "a result holds its value and error by value");

public:
    // What value() gives: T, or an empty placeholder for Result<void, E> (which has no value()).
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Error = E;

    // The success of a call that gives nothing back.
    Result() requires std::is_void_v<T> {}
    Result(Value value) requires(!std::is_void_v<T>) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }

    Value& value() & requires(!std::is_void_v<T>) {
        assert(ok() && "value() of a failed result: check ok() first");
        return std::get<0>(state_);
    }
    const Value& value() const& requires(!std::is_void_v<T>) {
        assert(ok() && "value() of a failed result: check ok() first");
        return std::get<0>(state_);
    }
    Value&& value() && requires(!std::is_void_v<T>) {
        assert(ok() && "value() of a failed result: check ok() first");
        return std::get<0>(std::move(state_));
    }

    E& error() & {
        assert(!ok() && "error() of a successful result: check ok() first");
        return std::get<1>(state_);
    }
    const E& error() const& {
        assert(!ok() && "error() of a successful result: check ok() first");
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!ok() && "error() of a successful result: check ok() first");
        return std::get<1>(std::move(state_));
    }

    // The error, or `fallback` for a success.
    E error_or(E fallback) const& { return ok() ? std::move(fallback) : std::get<1>(state_); }

private:
    std::variant<Value, E> state_;
};

} // namespace platform
