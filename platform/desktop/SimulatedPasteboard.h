#pragma once

#include <memory>
#include <mutex>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The pasteboard of the simulated desktop, in memory. Tests play the user (or
// another app) copying with copy(); the scene's prompts say whether
// writeItems is refused. Strings are stored as their UTF-8 bytes; a type set
// by setString or setData reads back through either.
class SimulatedPasteboard final : public Pasteboard {
  public:
    SimulatedPasteboard(std::shared_ptr<const DesktopModel> model, std::shared_ptr<SerialQueue> mainQueue);

    int64_t changeCount() const override;
    std::vector<std::string> types() const override;
    std::optional<std::string> string(std::string_view type) const override;
    std::optional<std::vector<uint8_t>> data(std::string_view type) const override;
    std::optional<std::vector<std::string>> stringList(std::string_view type) const override;
    int64_t clearContents() override;
    bool setString(std::string_view text, std::string_view type) override;
    bool setData(std::vector<uint8_t> data, std::string_view type) override;
    bool setStringList(std::vector<std::string> list, std::string_view type) override;
    bool writeItems(std::vector<PasteboardItem> items) override;

    // ---- scripting (any thread) ----------------------------------------------------------------
    // Another app's copy: the contents are replaced and the count grows by one.
    void copy(std::vector<PasteboardItem> items);
    static PasteboardItem textItem(std::string_view text, std::vector<std::string> markers = {});

    // The most a write or copy may hold, all representations together.
    static constexpr size_t maxBytes = 256 * 1024 * 1024;

  private:
    void checkMainQueue() const;
    const std::vector<uint8_t>* findLocked(std::string_view type) const;
    bool setLocked(std::string_view type, std::vector<uint8_t> bytes);
    std::vector<std::string> typesLocked() const;
    // A write the pasteboard took goes to the desktop's journal: its types
    // and change count, never its contents.
    void journalWriteLocked() const;

    std::shared_ptr<const DesktopModel> model_;
    std::shared_ptr<SerialQueue> mainQueue_;
    mutable std::mutex mutex_;
    int64_t changeCount_ = 0;
    std::vector<PasteboardItem> items_;
    std::vector<std::pair<std::string, std::vector<std::string>>> lists_;
};

}  // namespace orvane
