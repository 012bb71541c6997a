#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/control/HostEndpointRecord.h"
#include "core/control/IsolatedSeatStatus.h"
#include "core/control/NetworkPathKind.h"
#include "core/control/StreamModel.h"

namespace orvane {

// The clients' wording: the short captions of the shared stream vocabulary,
// and every word that depends on the kind of computer the client reaches.
// All captions are fixed texts returned as they stand. The longer captions
// of core/control (displayName) stay where they are; these are the short ones
// a client fits into a capsule or a picker.

std::string_view ovShortTitle(CaptureMode mode);
std::string_view ovShortTitle(QualityPreset preset);
std::string_view ovShortSubtitle(QualityPreset preset);
std::string_view ovShortTitle(NetworkPathKind kind);
std::string_view ovShortTitle(VideoCodecType codec);
std::string_view ovShortTitle(IsolatedSeatState state);

enum class OVHostKind { mac, windows, unknown };

inline constexpr std::array<OVHostKind, 3> allOVHostKinds = {OVHostKind::mac, OVHostKind::windows, OVHostKind::unknown};

std::string_view toString(OVHostKind kind);  // "mac", "windows", "unknown"
// Exactly the three raw values: case-sensitive, no trimming.
std::optional<OVHostKind> ovHostKindFromString(std::string_view raw);

// The host-dependent words for one kind of computer.
struct OVHostCopy {
    OVHostKind kind = OVHostKind::unknown;

    // Wording before the host is known.
    static const OVHostCopy neutral;

    std::string_view noun() const;       // "Mac", "Windows 电脑", "电脑"
    std::string_view shortNoun() const;  // "Mac", "PC", "电脑"
    std::string_view symbol() const;     // "desktopcomputer", "pc", "display"
    std::string_view primaryDisplay() const;
    // Command-like, option-like, control and shift key captions; empty for
    // a computer of unknown kind.
    std::span<const std::string_view> modifierKeycaps() const;
    // "Studio Mac": the name trimmed of white space and line breaks, a space
    // and the computer word (the short one when `shortForm`); the word alone
    // for a blank name.
    std::string phrase(std::string_view name, bool shortForm) const;

    friend bool operator==(const OVHostCopy&, const OVHostCopy&) = default;
};

inline OVHostCopy ovCopy(OVHostKind kind) { return OVHostCopy{kind}; }
inline std::string_view ovSymbol(OVHostKind kind) { return ovCopy(kind).symbol(); }

// The kind of a host from its endpoint record's operating-system name. A
// record without one counts as a Mac, as does a blank one. The "win" prefix
// is tested before trimming, so "  Windows" is not a Windows host (and, with
// neither "mac" nor "darwin" in it, is of unknown kind).
OVHostKind ovKind(const HostEndpointRecord& record);
inline OVHostCopy ovCopy(const HostEndpointRecord& record) { return OVHostCopy{ovKind(record)}; }

}  // namespace orvane
