#include "host/catalog/AppRanking.h"

#include "core/common/TextUtilities.h"
#include "core/common/UnicodeText.h"

namespace orvane {
namespace {

int group(const AppRanking::CandidateApp& app) {
    if (!app.isRunning) return 2;
    return app.windowCount > 0 ? 0 : 1;
}

}  // namespace

const std::array<AppRanking::PreferredApp, 23> AppRanking::preferredApps = {{
    {std::nullopt, "antigravity"},
    {"com.tencent.xinwechat", "微信"},
    {"com.tencent.xinwechat", "wechat"},
    {"com.apple.terminal", "terminal"},
    {"com.apple.safari", "safari"},
    {"com.google.chrome", "chrome"},
    {"com.apple.finder", "finder"},
    {"com.apple.dt.xcode", "xcode"},
    {"com.apple.notes", "notes"},
    {std::nullopt, "tamberlow"},
    {"com.todesktop.230313mzl4w4u92", "cursor"},
    {"com.microsoft.vscode", "visual studio code"},
    {"com.googlecode.iterm2", "iterm"},
    {"company.thebrowser.browser", "arc"},
    {"com.electron.lark", "飞书"},
    {"com.electron.lark", "feishu"},
    {"com.alibaba.dingtalkmac", "钉钉"},
    {"com.tinyspeck.slackmacgap", "slack"},
    {"com.apple.mobilesms", "messages"},
    {"com.apple.mail", "mail"},
    {"com.apple.preview", "preview"},
    {"com.apple.music", "music"},
    {"com.apple.systempreferences", "system settings"},
}};

int AppRanking::preferredAppRank(std::string_view bundleID, std::string_view name) {
    const std::string id = asciiLowercased(bundleID);
    const std::string lowerName = unicodeLowercased(name);
    for (size_t rank = 0; rank < preferredApps.size(); ++rank) {
        const auto& row = preferredApps[rank];
        if (row.bundleID &&
            (id == *row.bundleID ||
             (id.size() > row.bundleID->size() && id.starts_with(*row.bundleID) && id[row.bundleID->size()] == '.'))) {
            return static_cast<int>(rank);
        }
        if (lowerName.find(row.keyword) != std::string::npos || id.find(row.keyword) != std::string::npos) {
            return static_cast<int>(rank);
        }
    }
    return unrankedApp;
}

bool AppRanking::sortsBefore(const CandidateApp& a, const CandidateApp& b) {
    if (group(a) != group(b)) return group(a) < group(b);
    const int rankA = preferredAppRank(a.bundleID, a.name);
    const int rankB = preferredAppRank(b.bundleID, b.name);
    if (rankA != rankB) return rankA < rankB;
    if (group(a) == 0 && a.windowCount != b.windowCount) return a.windowCount > b.windowCount;
    const std::string nameA = unicodeLowercased(a.name);
    const std::string nameB = unicodeLowercased(b.name);
    if (nameA != nameB) return nameA < nameB;
    return a.bundleID < b.bundleID;
}

}  // namespace orvane
