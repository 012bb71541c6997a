#include "platform/x11/X11ScreenLayout.h"

#include <string_view>
#include <tuple>

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto X11CrtcLayout::fields() {
    return std::tuple{json::field("crtc", &X11CrtcLayout::crtc),
                      json::field("mode", &X11CrtcLayout::mode),
                      json::field("x", &X11CrtcLayout::x),
                      json::field("y", &X11CrtcLayout::y),
                      json::field("rotation", &X11CrtcLayout::rotation),
                      json::field("outputs", &X11CrtcLayout::outputs),
                      json::field("transform", &X11CrtcLayout::transform),
                      json::field("filter", &X11CrtcLayout::filter)};
}

constexpr auto X11MonitorLayout::fields() {
    return std::tuple{json::field("name", &X11MonitorLayout::name),
                      json::field("primary", &X11MonitorLayout::primary),
                      json::field("x", &X11MonitorLayout::x),
                      json::field("y", &X11MonitorLayout::y),
                      json::field("width", &X11MonitorLayout::width),
                      json::field("height", &X11MonitorLayout::height),
                      json::field("widthMm", &X11MonitorLayout::widthMm),
                      json::field("heightMm", &X11MonitorLayout::heightMm),
                      json::field("outputs", &X11MonitorLayout::outputs)};
}

constexpr auto X11MadeMode::fields() {
    return std::tuple{json::field("mode", &X11MadeMode::mode), json::field("name", &X11MadeMode::name),
                      json::field("outputs", &X11MadeMode::outputs)};
}

constexpr auto X11ScreenLayout::fields() {
    return std::tuple{json::field("display", &X11ScreenLayout::display),
                      json::field("widthPixels", &X11ScreenLayout::widthPixels),
                      json::field("heightPixels", &X11ScreenLayout::heightPixels),
                      json::field("widthMm", &X11ScreenLayout::widthMm),
                      json::field("heightMm", &X11ScreenLayout::heightMm),
                      json::field("crtcs", &X11ScreenLayout::crtcs),
                      json::field("monitors", &X11ScreenLayout::monitors),
                      json::field("madeModes", &X11ScreenLayout::madeModes)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(X11CrtcLayout, FieldTableCoder<X11CrtcLayout>)
ORVANE_DEFINE_JSON_CODER(X11MonitorLayout, FieldTableCoder<X11MonitorLayout>)
ORVANE_DEFINE_JSON_CODER(X11MadeMode, FieldTableCoder<X11MadeMode>)
ORVANE_DEFINE_JSON_CODER(X11ScreenLayout, FieldTableCoder<X11ScreenLayout>)

}  // namespace orvane::json

namespace orvane {

namespace {

// The file comes back from disk, where anyone with the user's rights may have
// changed it: every list is bounded and every transform has its nine values.
std::optional<std::string> refusal(const X11ScreenLayout& layout) {
    constexpr size_t limit = X11ScreenLayout::maxEntries;
    if (layout.crtcs.size() > limit || layout.monitors.size() > limit || layout.madeModes.size() > limit) {
        return "too many entries";
    }
    for (const auto& crtc : layout.crtcs) {
        if (crtc.outputs.size() > limit) return "too many outputs";
        if (!crtc.transform.empty() && crtc.transform.size() != 9) return "a transform without nine values";
    }
    for (const auto& monitor : layout.monitors) {
        if (monitor.outputs.size() > limit) return "too many outputs";
    }
    for (const auto& made : layout.madeModes) {
        if (made.outputs.size() > limit) return "too many outputs";
    }
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> X11ScreenLayout::encode(const X11ScreenLayout& layout) {
    auto text = json::encodeText(layout);
    if (!text) return std::nullopt;
    return Bytes(text->begin(), text->end());
}

std::expected<X11ScreenLayout, std::string> X11ScreenLayout::decode(ByteView bytes) {
    if (bytes.size() > maxFileBytes) return std::unexpected("larger than 64 KiB");
    auto decoded =
        json::decodeText<X11ScreenLayout>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!decoded) return std::unexpected(decoded.error().description);
    if (auto why = refusal(*decoded)) return std::unexpected(*why);
    return std::move(*decoded);
}

}  // namespace orvane
