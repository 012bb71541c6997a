#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

// A key of an entry that is a Boolean when it says "true" or "false" and is
// kept as text otherwise.
using BundleFlag = std::variant<bool, std::string>;

// An installed app as Linux describes it: a desktop entry (a ".desktop" file
// in an applications folder). Its desktop ID without ".desktop" is its bundle
// identifier; NoDisplay and Hidden stand for the keys that mark an app as an
// agent without a Dock icon (LSUIElement) and as a background-only app
// (LSBackgroundOnly).
struct AppBundle {
    std::string bundleID{};
    std::filesystem::path path{};  // the entry file
    std::string name{};            // Name in the user's language, else Name
    // Exec as an argument vector, with the field codes for a launch without
    // files expanded (%i, %c, %k) or dropped (%f, %F, %u, %U).
    std::vector<std::string> command{};
    std::optional<std::string> icon{};  // an icon name of the theme, or an absolute path
    std::optional<BundleFlag> uiElement{};
    std::optional<BundleFlag> backgroundOnly{};
    // StartupWMClass: the WM_CLASS its windows carry when that is not the
    // entry's own name.
    std::optional<std::string> windowClass{};
    std::vector<std::string> categories{};  // Categories ("FileManager", "TerminalEmulator"…)
    friend bool operator==(const AppBundle&, const AppBundle&) = default;
};

enum class AppBundleError : uint8_t {
    unreadable,      // the file cannot be read
    tooLarge,        // over the limits below
    malformed,       // no "[Desktop Entry]" group, or a line that is not key=value
    notApplication,  // Type is not "Application", or Name or Exec is missing
    invalidID,       // the desktop ID is not a valid bundle identifier
    badExec,         // Exec cannot be split into arguments, or uses an unknown field code
};

std::string_view message(AppBundleError error);

struct AppBundleLimits {
    static constexpr size_t maxFileBytes = 64 * 1024;
    static constexpr size_t maxEntries = 4096;  // entries read in all the folders together
    static constexpr int maxDepth = 4;          // subfolders of an applications folder
    static constexpr size_t maxArguments = 256;
    static constexpr size_t maxFolders = 64;
    static constexpr size_t maxIconCandidates = 1024;  // theme folders looked at per lookup
};

// The installed apps of a Linux desktop, read from the XDG applications
// folders, and their icons from the icon theme. Reads the disk on each call;
// every member may be called from any thread.
class AppBundles {
  public:
    struct Options {
        // Searched in order; the first entry for a desktop ID wins.
        std::vector<std::filesystem::path> applicationFolders{};
        // Icon theme base folders, searched in order ("…/icons" and "…/pixmaps").
        std::vector<std::filesystem::path> iconFolders{};
        std::string locale{};  // "zh_CN.UTF-8"; empty: untranslated names
        std::string iconTheme = "hicolor";
        // Apps installed without an entry file of their own (a simulated
        // desktop's); an entry in the folders with the same ID wins.
        std::vector<AppBundle> extraApps{};
    };

    // $XDG_DATA_HOME (default ~/.local/share) first, then each of
    // $XDG_DATA_DIRS (default /usr/local/share:/usr/share), each with
    // "applications" and "icons"; "/usr/share/pixmaps" last; the locale from
    // LC_ALL, LC_MESSAGES or LANG.
    static Options optionsFromEnvironment();

    explicit AppBundles(Options options);

    const Options& options() const { return options_; }

    // Every installed app, in desktop-ID order; unreadable and invalid
    // entries are left out.
    std::vector<AppBundle> installedApps() const;
    std::optional<AppBundle> bundle(std::string_view bundleID) const;

    // One entry file read as the app with this desktop ID.
    static std::expected<AppBundle, AppBundleError> read(const std::filesystem::path& file, std::string_view desktopID,
                                                         std::string_view locale);
    static std::expected<AppBundle, AppBundleError> parse(std::string_view text, const std::filesystem::path& file,
                                                          std::string_view desktopID, std::string_view locale);
    // Exec split as the desktop-entry rules quote it, before field codes.
    static std::expected<std::vector<std::string>, AppBundleError> splitExec(std::string_view exec);

    // The file of the app's icon that suits `sizePixels` best: a PNG of the
    // theme at that size or the next larger one, else the largest smaller
    // one, else a scalable SVG, else a pixmap. None when there is none.
    std::optional<std::filesystem::path> iconPath(const AppBundle& app, uint32_t sizePixels) const;

  private:
    Options options_;
};

}  // namespace orvane
