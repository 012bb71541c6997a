#pragma once

// A promoted USB channel standing in for the real one.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Bytes.h"
#include "core/wire/USBStreamFraming.h"
#include "host/api/USBChannelInterface.h"

namespace orvane::testing {

// A promoted USB channel: frames queue until a consumer attaches, as the
// real channel does, and what the host writes is kept.
class FakeUSBChannel final : public USBChannelInterface {
  public:
    explicit FakeUSBChannel(int64_t device = 7) : device_(device) {}

    int64_t deviceID() const override { return device_; }
    void attachSessionConsumer(FrameHandler onFrame, CloseHandler onClosed) override {
        for (;;) {
            std::deque<USBFrame> taken;
            {
                std::unique_lock guard(mutex_);
                taken.swap(queued_);
                if (closed_) {
                    guard.unlock();
                    onClosed("USB 连接已断开");
                    return;
                }
                if (taken.empty()) {
                    onFrame_ = std::move(onFrame);
                    onClosed_ = std::move(onClosed);
                    return;
                }
            }
            for (const auto& frame : taken) onFrame(frame.type, frame.payload);
        }
    }
    void setAuthenticated(bool authenticated) override {
        std::lock_guard guard(mutex_);
        authenticated_ = authenticated;
    }
    void sendRaw(Bytes framed) override {
        std::lock_guard guard(mutex_);
        if (!closed_) written_.insert(written_.end(), framed.begin(), framed.end());
    }
    void close(const std::string& reason) override {
        CloseHandler handler;
        {
            std::lock_guard guard(mutex_);
            if (closed_) return;
            closed_ = true;
            closeReason_ = reason;
            handler = std::exchange(onClosed_, nullptr);
            onFrame_ = nullptr;
        }
        if (handler) handler(reason);
    }

    // The device side: a frame arriving (queued until attachment).
    void deliver(USBFrameType type, Bytes payload) {
        FrameHandler handler;
        {
            std::lock_guard guard(mutex_);
            if (closed_) return;
            if (!onFrame_) return queued_.push_back({type, std::move(payload)});
            handler = onFrame_;
        }
        handler(type, payload);
    }
    // Every whole frame the session wrote.
    std::vector<USBFrame> writtenFrames() const {
        std::lock_guard guard(mutex_);
        std::vector<USBFrame> frames;
        size_t offset = 0;
        while (auto frame = USBStreamFraming::decodeNext(written_, offset, true)) {
            if (!*frame) break;
            frames.push_back(std::move(**frame));
        }
        return frames;
    }
    bool isAuthenticated() const {
        std::lock_guard guard(mutex_);
        return authenticated_;
    }
    std::optional<std::string> closeReason() const {
        std::lock_guard guard(mutex_);
        return closeReason_;
    }

  private:
    const int64_t device_;
    mutable std::mutex mutex_;
    std::deque<USBFrame> queued_;
    FrameHandler onFrame_;
    CloseHandler onClosed_;
    Bytes written_;
    bool closed_ = false;
    bool authenticated_ = false;
    std::optional<std::string> closeReason_;
};

}  // namespace orvane::testing
