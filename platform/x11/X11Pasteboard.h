#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/common/Bytes.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/runtime/Runtime.h"
#include "platform/x11/X11Connection.h"

namespace orvane {

// The pasteboard as the X CLIPBOARD selection, on a connection and a window
// of its own whose one runtime thread answers other clients' requests while
// the host owns the clipboard, reads other owners' data, and counts owner
// changes (XFixes). Our types map to targets: the string to UTF8_STRING,
// PNG, TIFF and the URI list to their MIME types, the file-name list to
// text/uri-list and x-special/gnome-copied-files, and concealed to
// x-kde-passwordManagerHint. Transfers above incrementalChunk go in INCR
// chunks both ways. A read gives up when the owner has sent nothing for
// readTimeout, after readCeiling in all, or beyond maxReadBytes (a silent,
// trickling or endless owner costs at most that; the cap is logged). Each
// read asks for its data into a property of its own: one that a read gave
// up on is retired, since its owner may still send chunks into it, and is
// taken again only once maxTransferProperties are in use, oldest first; so
// an abandoned transfer never becomes the next read's data. The change count
// grows with each write of ours and each owner change of another client.
class X11Pasteboard final : public Pasteboard, public std::enable_shared_from_this<X11Pasteboard> {
    struct Passkey {};

  public:
    static constexpr std::chrono::milliseconds readTimeout{1000};
    static constexpr std::chrono::seconds readCeiling{5};
    static constexpr size_t maxReadBytes = 48u << 20;
    static constexpr size_t incrementalChunk = 256u << 10;
    // The transfer properties on our window (atoms live as long as the
    // server, so their number is bounded).
    static constexpr size_t maxTransferProperties = 64;
    // What the host offers in all, and how long an INCR send may stall.
    static constexpr size_t maxWriteBytes = 256u << 20;
    static constexpr std::chrono::seconds sendTimeout{5};

    // None when the display cannot be reached.
    static std::shared_ptr<X11Pasteboard> create(Runtime& runtime, const std::string& display);
    X11Pasteboard(Passkey, std::shared_ptr<X11Connection> connection, std::shared_ptr<SerialQueue> mainQueue);
    ~X11Pasteboard() override;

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

  private:
    struct Read {
        xcb_atom_t target = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        bool incremental = false;
        bool done = false;
        bool ok = false;
        bool overCap = false;  // given up past maxReadBytes
        Bytes bytes{};
        std::chrono::steady_clock::time_point lastStep{};
    };
    struct Send {
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        xcb_atom_t type = XCB_NONE;
        std::shared_ptr<const Bytes> bytes;
        size_t offset = 0;
        std::chrono::steady_clock::time_point lastStep{};
    };

    bool setUp();
    void readLoop();
    void handle(const xcb_generic_event_t& event);
    void answer(const xcb_selection_request_event_t& request);
    void continueSend(const xcb_property_notify_event_t& event);
    void collectRead(const xcb_property_notify_event_t* event);
    std::optional<Bytes> readTarget(std::string_view target) const;
    std::variant<xcb_atom_t, std::string> takeTransferProperty() const;
    std::vector<std::string> targetsOf(std::string_view type) const;
    bool own(std::map<std::string, Bytes> contents);
    bool addLocked(std::string_view type, Bytes bytes);
    void checkMainQueue() const;

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<SerialQueue> mainQueue_;
    xcb_window_t window_ = XCB_NONE;
    uint8_t fixesEvent_ = 0;
    xcb_atom_t clipboard_ = XCB_NONE;
    mutable std::vector<xcb_atom_t> idleProperties_;    // read and emptied
    mutable std::deque<xcb_atom_t> retiredProperties_;  // given up on, oldest first
    mutable size_t madeProperties_ = 0;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<RuntimeThread> reader_;

    mutable std::mutex mutex_;
    mutable std::condition_variable readDone_;
    int64_t changeCount_ = 0;
    bool owning_ = false;
    std::map<std::string, std::shared_ptr<const Bytes>> owned_;  // by target name
    mutable std::optional<Read> read_;
    std::vector<Send> sends_;
};

}  // namespace orvane
