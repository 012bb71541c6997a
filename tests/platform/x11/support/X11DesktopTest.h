#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/ThreadRuntime.h"
#include "platform/x11/X11Desktop.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane::testing {

// Polls `condition` until it holds or `timeout` passes; a real X server and
// its window manager answer in their own time.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A test on a private X server (Xvfb unless server() says otherwise) with the
// X11 desktop opened on it; skipped with the reason when the server cannot start.
class X11DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = XvfbSession::start(server());
        if (!started) GTEST_SKIP() << started.error();
        x_ = std::move(*started);
        auto desktop = X11Desktop::open(runtime_, x_->display(), options());
        ASSERT_TRUE(desktop) << desktop.error();
        desktop_ = std::move(*desktop);
    }

    virtual X11Desktop::Options options() const { return {}; }
    virtual XvfbSession::Server server() const { return XvfbSession::Server::xvfb; }

    // Starts the stripes client at this frame; its window number once the
    // window manager lists it (0 when it never does).
    uint32_t startClient(int x = 200, int y = 150, int width = 400, int height = 300,
                         const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{x11TestClientProgram(), std::to_string(x), std::to_string(y),
                                           std::to_string(width), std::to_string(height)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        client_ = x_->spawn(arguments);
        const auto line = XvfbSession::readLine(*client_, std::chrono::seconds(5));
        if (!line || !line->starts_with("window ")) return 0;
        const auto number = static_cast<uint32_t>(std::stoul(line->substr(7)));
        if (!waitUntil([&] {
                const auto entry = desktop_.windowServer->window(number);
                return entry && entry->isOnScreen;
            })) {
            ADD_FAILURE() << "window " << number << " never came on screen; wmctrl: " << x_->run("wmctrl -lpG")
                          << " xwininfo: " << x_->run("xwininfo -tree -root | grep -i stripes");
            return 0;
        }
        return number;
    }

    ThreadRuntime runtime_;
    std::unique_ptr<XvfbSession> x_;
    X11Desktop desktop_;
    std::shared_ptr<XvfbSession::Child> client_;
};

// The same on Xorg with the dummy driver, whose framebuffer may grow, with a
// data folder of its own for the desktop's records and the desktop's
// interfaces put into services_ for the host's components.
class XorgDesktopTest : public X11DesktopTest {
  protected:
    void SetUp() override {
        X11DesktopTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) desktop_.fill(services_);
    }
    XvfbSession::Server server() const override { return XvfbSession::Server::xorgDummy; }
    X11Desktop::Options options() const override { return {.dataFolder = data_.path()}; }

    TemporaryFolder data_;
    DesktopServices services_;
};

}  // namespace orvane::testing
