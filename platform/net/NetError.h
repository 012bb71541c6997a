#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace orvane {

// Why a network operation failed: the system's error and a description that
// names the operation ("bind [::]:9470: Address already in use"). The
// description is the text that log lines and state reports show.
struct NetError {
    std::error_code code;
    std::string description;

    friend bool operator==(const NetError&, const NetError&) = default;

    // "<operation>: <system message>".
    static NetError from(std::string_view operation, std::error_code code);
};

inline const std::string& message(const NetError& error) { return error.description; }

// What a listener, connection or flow reports to its state handler. Objects
// are set up by their factory and report `ready` once started; `failed` is
// final. Cancelling is silent: the canceller already knows.
enum class NetStateKind { ready, failed };

struct NetState {
    NetStateKind kind = NetStateKind::ready;
    NetError error{};  // set when failed

    static NetState ready() { return {}; }
    static NetState failed(NetError error) { return {NetStateKind::failed, std::move(error)}; }
    bool isFailed() const { return kind == NetStateKind::failed; }

    friend bool operator==(const NetState&, const NetState&) = default;
};

}  // namespace orvane
