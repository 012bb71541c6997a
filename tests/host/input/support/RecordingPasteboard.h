#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/Pasteboard.h"

namespace orvane::testing {

// A pasteboard that forwards everything and notes each multi-item write:
// when (by the test's clock), how many items, and their types.
class RecordingPasteboard final : public Pasteboard {
  public:
    struct Write {
        std::chrono::nanoseconds at;
        size_t items;
        std::vector<std::string> types;
    };
    RecordingPasteboard(std::shared_ptr<Pasteboard> inner, std::function<std::chrono::nanoseconds()> now)
        : inner_(std::move(inner)), now_(std::move(now)) {}

    int64_t changeCount() const override { return inner_->changeCount(); }
    std::vector<std::string> types() const override { return inner_->types(); }
    std::optional<std::string> string(std::string_view type) const override { return inner_->string(type); }
    std::optional<std::vector<uint8_t>> data(std::string_view type) const override { return inner_->data(type); }
    std::optional<std::vector<std::string>> stringList(std::string_view type) const override {
        return inner_->stringList(type);
    }
    int64_t clearContents() override { return inner_->clearContents(); }
    bool setString(std::string_view text, std::string_view type) override { return inner_->setString(text, type); }
    bool setData(std::vector<uint8_t> data, std::string_view type) override {
        return inner_->setData(std::move(data), type);
    }
    bool setStringList(std::vector<std::string> list, std::string_view type) override {
        return inner_->setStringList(std::move(list), type);
    }
    bool writeItems(std::vector<PasteboardItem> items) override {
        Write write{.at = now_(), .items = items.size(), .types = {}};
        for (const auto& item : items) {
            for (const auto& [type, bytes] : item.representations) write.types.push_back(type);
        }
        {
            std::lock_guard guard(mutex);
            writes.push_back(std::move(write));
        }
        return inner_->writeItems(std::move(items));
    }

    std::mutex mutex;  // for tests on real time
    std::vector<Write> writes;

  private:
    std::shared_ptr<Pasteboard> inner_;
    std::function<std::chrono::nanoseconds()> now_;
};

}  // namespace orvane::testing
