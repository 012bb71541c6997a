#include "host/seat/IsolatedSeatStore.h"

namespace orvane {

// Runs inside the guest: copies the host's program out of the shared
// Applications folder and registers it as the user's launch agent with
// "--seat-agent". Kept byte for byte; the store rewrites it on every sync.
const std::string_view IsolatedSeatStore::installerScript = R"SCRIPT(#!/bin/zsh
set -e

echo "======================================================"
echo "  Orvane 独立席位增强助手 (Guest Seat Agent) 安装程序"
echo "======================================================"

SRC_APP="/Volumes/My Shared Files/HostApps/OrvaneHost.app"
DST_DIR="$HOME/Applications"
DST_APP="$DST_DIR/OrvaneSeatAgent.app"
AGENT_CFG="/Volumes/My Shared Files/OrvaneSeat/agent-config.json"
PLIST="$HOME/Library/LaunchAgents/com.vardel.orvane.seatagent.plist"

if [[ ! -d "$SRC_APP" ]]; then
    echo "❌ 未找到 $SRC_APP，请确认 HostApps 共享目录已挂载。"
    read "?按回车键退出..."
    exit 1
fi

mkdir -p "$DST_DIR" "$HOME/Library/LaunchAgents"

launchctl bootout "gui/$(id -u)" "$PLIST" >/dev/null 2>&1 || true
pkill -f "OrvaneSeatAgent.app/Contents/MacOS/OrvaneHost --seat-agent" >/dev/null 2>&1 || true

echo "📦 正在同步最新 OrvaneSeatAgent.app 到本机..."
rm -rf "$DST_APP"
ditto "$SRC_APP" "$DST_APP"
xattr -cr "$DST_APP" >/dev/null 2>&1 || true

cat > "$PLIST" <<PLIST_EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>Label</key>
    <string>com.vardel.orvane.seatagent</string>
    <key>ProgramArguments</key>
    <array>
        <string>$DST_APP/Contents/MacOS/OrvaneHost</string>
        <string>--seat-agent</string>
        <string>--agent-config</string>
        <string>$AGENT_CFG</string>
    </array>
    <key>RunAtLoad</key>
    <true/>
    <key>KeepAlive</key>
    <true/>
    <key>StandardOutPath</key>
    <string>/tmp/orvane-seat-agent.log</string>
    <key>StandardErrorPath</key>
    <string>/tmp/orvane-seat-agent.err.log</string>
</dict>
</plist>
PLIST_EOF

echo "🚀 正在启动独立席位增强助手并注册开机自启..."
launchctl bootstrap "gui/$(id -u)" "$PLIST"

echo ""
echo "✅ 已启动！如弹出「辅助功能」权限请求，请勾选 OrvaneSeatAgent（或 OrvaneHost），"
echo "   即可解锁完整中文输入、双击输入框自动弹键盘、App 菜单栏投射与文件画廊！"
echo ""
sleep 2
)SCRIPT";

}  // namespace orvane
