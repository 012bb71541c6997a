#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

// Programming errors, and only those, are checked with these macros. Input from
// a peer, a file or the user is never checked here: it gets std::optional or
// std::expected and the component's own answer.
//
//   ORVANE_CHECK(queue_->isCurrent()) << "deliver() off its queue, label " << label;
//
// ORVANE_CHECK is always on. ORVANE_DCHECK is on in debug and sanitizer builds
// and compiles to nothing (its condition unevaluated) in release builds. A
// failed check prints the file, line, condition and message to stderr and
// aborts, so a sanitizer or a core dump keeps the stack.
namespace orvane::detail {

class CheckFailure {
  public:
    CheckFailure(const char* file, int line, const char* condition);
    CheckFailure(const CheckFailure&) = delete;
    CheckFailure& operator=(const CheckFailure&) = delete;
    [[noreturn]] ~CheckFailure();

    template <class T>
    CheckFailure& operator<<(const T& value) {
        fmt::format_to(std::back_inserter(message_), "{}", value);
        return *this;
    }

  private:
    const char* file_;
    int line_;
    const char* condition_;
    std::string message_;
};

// Lets the macro be one expression whose both branches are void.
struct CheckVoidify {
    void operator&(const CheckFailure&) {}
};

// Aborts at once with a message; for code paths that must never run.
[[noreturn]] void checkFailed(const char* file, int line, std::string_view message);

}  // namespace orvane::detail

#define ORVANE_CHECK(condition)        \
    (condition) ? static_cast<void>(0) \
                : ::orvane::detail::CheckVoidify() & ::orvane::detail::CheckFailure(__FILE__, __LINE__, #condition)

#if !defined(NDEBUG) || defined(ORVANE_DCHECK_ALWAYS_ON)
#define ORVANE_DCHECK_IS_ON 1
#define ORVANE_DCHECK(condition) ORVANE_CHECK(condition)
#else
#define ORVANE_DCHECK_IS_ON 0
#define ORVANE_DCHECK(condition) \
    while (false) ORVANE_CHECK(condition)
#endif

// For a switch default or a state that cannot happen.
#define ORVANE_UNREACHABLE(message) ::orvane::detail::checkFailed(__FILE__, __LINE__, message)
