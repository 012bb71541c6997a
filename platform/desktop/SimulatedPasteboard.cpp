#include "platform/desktop/SimulatedPasteboard.h"

#include <algorithm>

#include "core/common/Check.h"

namespace orvane {

namespace {

size_t totalBytes(const std::vector<PasteboardItem>& items) {
    size_t total = 0;
    for (const auto& item : items) {
        for (const auto& [type, bytes] : item.representations) total += bytes.size() + type.size();
    }
    return total;
}

}  // namespace

SimulatedPasteboard::SimulatedPasteboard(std::shared_ptr<const DesktopModel> model,
                                         std::shared_ptr<SerialQueue> mainQueue)
    : model_(std::move(model)), mainQueue_(std::move(mainQueue)) {}

void SimulatedPasteboard::checkMainQueue() const {
    ORVANE_CHECK(mainQueue_->isCurrent()) << "the pasteboard is used off the main queue";
}

PasteboardItem SimulatedPasteboard::textItem(std::string_view text, std::vector<std::string> markers) {
    PasteboardItem item;
    item.representations.emplace_back(std::string(pasteboard_type::string),
                                      std::vector<uint8_t>(text.begin(), text.end()));
    for (auto& marker : markers) item.representations.emplace_back(std::move(marker), std::vector<uint8_t>{});
    return item;
}

void SimulatedPasteboard::copy(std::vector<PasteboardItem> items) {
    ORVANE_CHECK(totalBytes(items) <= maxBytes) << "copy too large";
    std::lock_guard guard(mutex_);
    items_ = std::move(items);
    lists_.clear();
    ++changeCount_;
    journalWriteLocked();
}

void SimulatedPasteboard::journalWriteLocked() const { model_->journal().pasteboardWrite(changeCount_, typesLocked()); }

int64_t SimulatedPasteboard::changeCount() const {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    return changeCount_;
}

std::vector<std::string> SimulatedPasteboard::types() const {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    return typesLocked();
}

std::vector<std::string> SimulatedPasteboard::typesLocked() const {
    std::vector<std::string> types;
    auto add = [&types](const std::string& type) {
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    };
    for (const auto& item : items_) {
        for (const auto& [type, bytes] : item.representations) add(type);
    }
    for (const auto& [type, list] : lists_) add(type);
    return types;
}

const std::vector<uint8_t>* SimulatedPasteboard::findLocked(std::string_view type) const {
    for (const auto& item : items_) {
        for (const auto& [name, bytes] : item.representations) {
            if (name == type) return &bytes;
        }
    }
    return nullptr;
}

std::optional<std::string> SimulatedPasteboard::string(std::string_view type) const {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    const auto* bytes = findLocked(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<uint8_t>> SimulatedPasteboard::data(std::string_view type) const {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    const auto* bytes = findLocked(type);
    if (!bytes) return std::nullopt;
    return *bytes;
}

std::optional<std::vector<std::string>> SimulatedPasteboard::stringList(std::string_view type) const {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    for (const auto& [name, list] : lists_) {
        if (name == type) return list;
    }
    return std::nullopt;
}

int64_t SimulatedPasteboard::clearContents() {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    items_.clear();
    lists_.clear();
    return ++changeCount_;
}

bool SimulatedPasteboard::setLocked(std::string_view type, std::vector<uint8_t> bytes) {
    if (bytes.size() > maxBytes) return false;
    if (items_.empty()) items_.emplace_back();
    auto& representations = items_.front().representations;
    auto found = std::find_if(representations.begin(), representations.end(),
                              [type](const auto& entry) { return entry.first == type; });
    if (found != representations.end()) {
        found->second = std::move(bytes);
    } else {
        representations.emplace_back(std::string(type), std::move(bytes));
    }
    ++changeCount_;
    journalWriteLocked();
    return true;
}

bool SimulatedPasteboard::setString(std::string_view text, std::string_view type) {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    return setLocked(type, std::vector<uint8_t>(text.begin(), text.end()));
}

bool SimulatedPasteboard::setData(std::vector<uint8_t> data, std::string_view type) {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    return setLocked(type, std::move(data));
}

bool SimulatedPasteboard::setStringList(std::vector<std::string> list, std::string_view type) {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    auto found = std::find_if(lists_.begin(), lists_.end(), [type](const auto& entry) { return entry.first == type; });
    if (found != lists_.end()) {
        found->second = std::move(list);
    } else {
        lists_.emplace_back(std::string(type), std::move(list));
    }
    ++changeCount_;
    journalWriteLocked();
    return true;
}

bool SimulatedPasteboard::writeItems(std::vector<PasteboardItem> items) {
    checkMainQueue();
    const bool refused = model_->prompts().pasteboardRefusesItems || totalBytes(items) > maxBytes;
    std::lock_guard guard(mutex_);
    items_.clear();
    lists_.clear();
    ++changeCount_;
    if (refused) return false;
    items_ = std::move(items);
    ++changeCount_;
    journalWriteLocked();
    return true;
}

}  // namespace orvane
