// Result<T, E>: either a value of T or an error of E, returned by every fallible operation.
//
//   Result<int, Error> parse(...);              // return 42;  or  return fail(Error{...});
//   auto r = parse(...);
//   if (!r) return fail(r.error());             // pass the error on
//   use(*r);
//
// Result<void, E> carries only the error; a default-constructed one is a success.
// Reading the value of a failed result (or the error of a successful one) is a caller error and
// aborts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qz_protocol::typed {

// The failure side of a Result, made with fail(error).
template <typename E>
struct Failure {
    E error;
};

template <typename E>
Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

namespace detail {
[[noreturn]] inline void bad_result_access(const char* what) noexcept {
    (void)std::fprintf(stderr, "Result: %s\n", what);
    std::abort();
}
}  // namespace detail

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // NOLINTBEGIN(bugprone-forwarding-reference-overload): the clause excludes Result itself
    template <typename U = T>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::remove_cvref_t<U>, Result>)Result(U&& value)
        : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
    // NOLINTEND(bugprone-forwarding-reference-overload)

    template <typename G>
    requires std::is_constructible_v<E, G&&> Result(Failure<G> failure)
        : storage_(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const noexcept { return storage_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        check_value();
        return *std::get_if<0>(&storage_);
    }
    const T& value() const& {
        check_value();
        return *std::get_if<0>(&storage_);
    }
    T&& value() && {
        check_value();
        return std::move(*std::get_if<0>(&storage_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & {
        check_error();
        return *std::get_if<1>(&storage_);
    }
    const E& error() const& {
        check_error();
        return *std::get_if<1>(&storage_);
    }
    E&& error() && {
        check_error();
        return std::move(*std::get_if<1>(&storage_));
    }

    template <typename U>
    T value_or(U&& fallback) const& {
        return has_value() ? *std::get_if<0>(&storage_) : static_cast<T>(std::forward<U>(fallback));
    }

    bool operator==(const Result&) const = default;

private:
    void check_value() const noexcept {
        if (!has_value())
            detail::bad_result_access("value() of a failed result");
    }
    void check_error() const noexcept {
        if (has_value())
            detail::bad_result_access("error() of a successful result");
    }

    std::variant<T, E> storage_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() noexcept = default;

    template <typename G>
    requires std::is_constructible_v<E, G&&> Result(Failure<G> failure)
        : error_(std::in_place, std::move(failure.error)) {}

    bool has_value() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    // Checks success; for symmetry with Result<T, E>.
    void value() const {
        if (!has_value())
            detail::bad_result_access("value() of a failed result");
    }

    E& error() & {
        check_error();
        return *error_;
    }
    const E& error() const& {
        check_error();
        return *error_;
    }
    E&& error() && {
        check_error();
        return std::move(*error_);
    }

    bool operator==(const Result&) const = default;

private:
    void check_error() const noexcept {
        if (has_value())
            detail::bad_result_access("error() of a successful result");
    }

    std::optional<E> error_;
};

}  // namespace qz_protocol::typed
