#include "host/seat/SeatGuestInstaller.h"

#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/seat/SeatGuestImageRecipe.h"
#include "host/seat/SeatGuestPackages.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The output a tool may leave for its error text: ldd and dpkg-query print a
// few kilobytes, mmdebstrap's lines are only scanned.
constexpr size_t maxKeptOutputBytes = 1024 * 1024;
constexpr size_t maxOsReleaseBytes = 64 * 1024;

struct BuilderStep {
    std::string_view linePrefix;
    SeatInstallProgress progress;
};

// mmdebstrap's own step lines, in the order they come.
const std::array builderSteps{
    BuilderStep{"I: running apt-get update", {IsolatedSeatState::downloadingIPSW, 0.05, "正在读取 Debian 软件源…"}},
    BuilderStep{"I: downloading packages", {IsolatedSeatState::downloadingIPSW, 0.10, "正在下载 Debian 软件包…"}},
    BuilderStep{"I: extracting archives", {IsolatedSeatState::installing, 0.30, "正在解包基础系统…"}},
    BuilderStep{"I: installing essential packages", {IsolatedSeatState::installing, 0.40, "正在安装基础系统…"}},
    BuilderStep{"I: installing remaining packages",
                {IsolatedSeatState::installing, 0.50, "正在下载并安装内核、桌面与助手所需的软件包…"}},
    BuilderStep{"I: running special hook: sync-out", {IsolatedSeatState::installing, 0.80, "正在保存软件包缓存…"}},
    BuilderStep{"I: approximating disk usage", {IsolatedSeatState::installing, 0.82, "正在生成虚拟磁盘…"}},
};

// Removes a tree without leaving its file system: a chroot that a killed
// build left mounted (/proc, /dev) is never walked into.
void removeTree(const fs::path& root) {
    struct stat status {};
    if (::lstat(root.c_str(), &status) != 0) return;
    ::nftw(
        root.c_str(),
        [](const char* path, const struct stat*, int kind, struct FTW*) {
            if (kind == FTW_DP) {
                ::rmdir(path);
            } else {
                ::unlink(path);
            }
            return 0;
        },
        64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

std::expected<void, std::string> makeFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(fmt::format("无法创建 {}：{}", folder.string(), error.message()));
    // The staged folders replace the guest's own on copy-in: they must
    // carry the guest's ordinary modes, not a private umask's.
    fs::permissions(folder, fs::perms(0755), error);
    return {};
}

std::expected<void, std::string> writeFile(const fs::path& file, std::string_view content, mode_t mode) {
    if (auto made = makeFolder(file.parent_path()); !made) return made;
    if (auto written = AtomicFile::write(file, asBytes(content), mode); !written) {
        return std::unexpected(fmt::format("无法写入 {}：{}", file.string(), written.error().description));
    }
    return {};
}

// The newest "<prefix>VERSION" file of a folder, with its version.
std::optional<std::pair<fs::path, std::string>> newest(const fs::path& folder, std::string_view prefix) {
    std::optional<std::pair<fs::path, std::string>> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with(prefix) || !it->is_regular_file(error)) continue;
        std::string version = name.substr(prefix.size());
        if (!found || version > found->second) found = std::pair{it->path(), std::move(version)};
    }
    return found;
}

}  // namespace

std::optional<SeatInstallProgress> SeatInstallProgress::ofBuilderLine(std::string_view line) {
    for (const auto& step : builderSteps) {
        if (line.starts_with(step.linePrefix)) return step.progress;
    }
    return std::nullopt;
}

std::shared_ptr<SeatGuestInstaller> SeatGuestInstaller::create(Options options) {
    return std::make_shared<SeatGuestInstaller>(Passkey{}, std::move(options));
}

SeatGuestInstaller::SeatGuestInstaller(Passkey, Options options)
    : options_(std::move(options)),
      mainQueue_(options_.runtime.mainQueue()),
      queue_(options_.runtime.makeBlockingQueue("com.vardel.orvane.seat.install", QualityOfService::utility)) {}

SeatGuestInstaller::~SeatGuestInstaller() {
    if (killTimer_) killTimer_->cancel();
}

bool SeatGuestInstaller::isRunning() const {
    std::lock_guard guard(lock_);
    return running_;
}

bool SeatGuestInstaller::cancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

bool SeatGuestInstaller::start(Target target, std::function<void(const SeatInstallProgress&)> onProgress,
                               std::function<void(const Outcome&)> onFinish) {
    {
        std::lock_guard guard(lock_);
        if (running_) return false;
        running_ = true;
        cancelled_ = false;
    }
    onProgress_ = std::move(onProgress);
    queue_->async([self = shared_from_this(), target = std::move(target), onFinish = std::move(onFinish)] {
        auto outcome = self->build(target);
        if (!outcome) removeTree(target.workFolder);
        self->mainQueue_->async([self, outcome = std::move(outcome), onFinish] {
            if (self->killTimer_) self->killTimer_->cancel();
            {
                std::lock_guard guard(self->lock_);
                self->running_ = false;
            }
            if (onFinish) onFinish(outcome);
        });
    });
    return true;
}

void SeatGuestInstaller::cancel() {
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard guard(lock_);
        if (!running_ || cancelled_) return;
        cancelled_ = true;
        child = child_;
    }
    if (child) child->signalGroup(SIGTERM);
    if (!killTimer_) killTimer_ = options_.runtime.makeTimer(mainQueue_);
    killTimer_->setHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<ChildProcess> child;
        {
            std::lock_guard guard(self->lock_);
            child = self->child_;
        }
        if (child) child->signalGroup(SIGKILL);
    });
    killTimer_->schedule(options_.killGrace);
}

void SeatGuestInstaller::report(const SeatInstallProgress& progress) {
    mainQueue_->async([weak = weak_from_this(), progress] {
        auto self = weak.lock();
        if (self && self->onProgress_) self->onProgress_(progress);
    });
}

std::expected<std::string, std::string> SeatGuestInstaller::run(const std::vector<std::string>& arguments,
                                                                const RunOptions& runOptions) {
    if (cancelled()) return std::unexpected(std::string(cancelledText));
    auto started = ChildProcess::start({.arguments = arguments, .environment = runOptions.environment});
    if (!started) return std::unexpected(fmt::format("无法运行 {}", started.error()));
    const std::shared_ptr<ChildProcess> child = std::move(*started);
    bool cancelledMeanwhile = false;
    {
        std::lock_guard guard(lock_);
        child_ = child;
        cancelledMeanwhile = cancelled_;
    }
    // A cancel between the check and the start found no child to signal.
    if (cancelledMeanwhile) child->signalGroup(SIGTERM);
    std::string kept;
    std::string lastError;
    while (auto line = child->readLine()) {
        if (auto progress = SeatInstallProgress::ofBuilderLine(*line)) report(*progress);
        if (line->starts_with("E: ")) lastError = line->substr(3);
        if (kept.size() + line->size() < maxKeptOutputBytes) kept += *line + "\n";
    }
    const int status = child->wait();
    {
        std::lock_guard guard(lock_);
        child_.reset();
        if (cancelled_) return std::unexpected(std::string(cancelledText));
    }
    if (status > runOptions.highestAcceptedStatus) {
        if (lastError.empty()) {
            const auto lastLine = kept.find_last_not_of('\n');
            const auto start = lastLine == std::string::npos ? std::string::npos : kept.rfind('\n', lastLine);
            lastError = lastLine == std::string::npos ? std::string() : kept.substr(start + 1, lastLine - start);
        }
        return std::unexpected(fmt::format("{} 以状态 {} 结束：{}", arguments[0], status, lastError));
    }
    return kept;
}

std::expected<std::vector<std::string>, std::string> SeatGuestInstaller::runtimePackages() {
    const auto program = fs::weakly_canonical(options_.agentProgram);
    auto ldd = run({options_.programs.ldd, program.string()}, {});
    if (!ldd) return std::unexpected(ldd.error());
    std::vector<std::string> query{options_.programs.dpkgQuery, "-S"};
    for (const auto& library : SeatGuestPackages::lddLibraries(*ldd)) {
        std::error_code error;
        const auto resolved = fs::canonical(library, error).string();
        // dpkg knows a file under one of its two names on a merged /usr.
        const std::string path = error ? library : resolved;
        query.push_back(path);
        if (path.starts_with("/usr/")) query.push_back(path.substr(4));
    }
    // dpkg-query ends with 1 when any path is unknown, yet names the others.
    auto owners = run(query, {.highestAcceptedStatus = 1});
    if (!owners) return std::unexpected(owners.error());
    auto packages = SeatGuestPackages::owningPackages(*owners);
    if (packages.empty()) return std::unexpected(std::string("无法确定增强助手所需的 Debian 软件包"));
    return packages;
}

std::expected<void, std::string> SeatGuestInstaller::stage(const fs::path& folder) {
    for (const auto& file : SeatGuestImageRecipe::guestFiles(options_.withDesktop)) {
        const auto path = folder / fs::path(file.path).relative_path();
        if (file.linkTarget) {
            if (auto made = makeFolder(path.parent_path()); !made) return made;
            std::error_code error;
            fs::create_symlink(*file.linkTarget, path, error);
            if (error) return std::unexpected(fmt::format("无法写入 {}：{}", path.string(), error.message()));
        } else if (auto written = writeFile(path, file.content, file.mode); !written) {
            return written;
        }
    }
    const auto agent = folder / fs::path(SeatGuestImageRecipe::agentProgramPath).relative_path();
    if (auto made = makeFolder(agent.parent_path()); !made) return made;
    std::error_code error;
    fs::copy_file(options_.agentProgram, agent, fs::copy_options::overwrite_existing, error);
    if (!error) fs::permissions(agent, fs::perms(0755), error);
    if (error) return std::unexpected(fmt::format("无法复制增强助手：{}", error.message()));
    return {};
}

std::expected<std::string, std::string> SeatGuestInstaller::finishDisk(const Target& target, const fs::path& image) {
    report({IsolatedSeatState::installing, 0.90, "正在扩展虚拟磁盘…"});
    const auto boot = target.workFolder / "boot";
    const auto kernel = newest(boot, "vmlinuz-");
    const auto initrd = newest(boot, "initrd.img-");
    if (!kernel || !initrd) return std::unexpected(std::string("客体系统中没有内核或 initramfs"));
    const auto sizeBytes = std::max<int64_t>(target.diskGB, 1) << 30;
    if (fs::file_size(image) < static_cast<uintmax_t>(sizeBytes)) {
        // Sparse: the disk costs only what the guest writes.
        if (::truncate(image.c_str(), sizeBytes) != 0) {
            return std::unexpected(fmt::format("无法分配 {} GB 稀疏磁盘空间", target.diskGB));
        }
    }
    // e2fsck ends with 1 when it corrected something.
    const std::vector<std::pair<std::vector<std::string>, int>> steps{
        {{options_.programs.e2fsck, "-f", "-y", image.string()}, 1},
        {{options_.programs.resize2fs, image.string()}, 0},
        {{options_.programs.tune2fs, "-j", image.string()}, 0}};
    for (const auto& [step, highest] : steps) {
        if (auto done = run(step, {.highestAcceptedStatus = highest}); !done) return std::unexpected(done.error());
    }
    report({IsolatedSeatState::installing, 0.97, "正在完成安装…"});
    // The guest's whole disk: for the host's user alone.
    std::error_code error;
    fs::permissions(image, fs::perms(0600), error);
    for (const auto& [from, to] : {std::pair{kernel->first, target.kernel}, std::pair{initrd->first, target.initrd},
                                   std::pair{image, target.disk}}) {
        if (auto moved = AtomicFile::rename(from, to); !moved) {
            return std::unexpected(fmt::format("无法放置 {}：{}", to.string(), moved.error().description));
        }
    }
    return kernel->second;
}

SeatGuestInstaller::Outcome SeatGuestInstaller::build(const Target& target) {
    report({IsolatedSeatState::installing, 0.01, "正在准备 Debian 客体系统…"});
    removeTree(target.workFolder);
    for (const auto& folder : {target.workFolder / "tmp", target.packageCache / "var/cache/apt/archives"}) {
        if (auto made = makeFolder(folder); !made) return std::unexpected(made.error());
    }
    auto osRelease = AtomicFile::read(options_.osRelease, maxOsReleaseBytes);
    const auto suite = osRelease ? SeatGuestPackages::codename(std::string_view(
                                       reinterpret_cast<const char*>(osRelease->data()), osRelease->size()))
                                 : std::string();
    if (suite.empty()) {
        return std::unexpected(fmt::format("无法从 {} 读出本机的 Debian 版本", options_.osRelease.string()));
    }
    const auto mirrors = SeatGuestPackages::mirrorLines(SeatGuestPackages::readSourcesFiles(options_.aptFolder), suite);
    if (mirrors.empty()) return std::unexpected(fmt::format("本机的 apt 软件源中没有 {} 的条目", suite));
    auto packages = runtimePackages();
    if (!packages) return std::unexpected(packages.error());
    if (auto staged = stage(target.workFolder / "staging"); !staged) return std::unexpected(staged.error());
    if (cancelled()) return std::unexpected(std::string(cancelledText));

    const auto image = target.workFolder / "Disk.img.part";
    const auto arguments = SeatGuestImageRecipe::mmdebstrapArguments({.suite = suite,
                                                                      .mirrors = mirrors,
                                                                      .runtimePackages = *packages,
                                                                      .withDesktop = options_.withDesktop,
                                                                      .stagingFolder = target.workFolder / "staging",
                                                                      .packageCache = target.packageCache,
                                                                      .bootOutput = target.workFolder,
                                                                      .image = image});
    auto program = arguments;
    program[0] = options_.programs.mmdebstrap;
    if (auto built = run(program, {.environment = {{"TMPDIR", (target.workFolder / "tmp").string()}}}); !built) {
        return std::unexpected(built.error());
    }
    auto kernelVersion = finishDisk(target, image);
    if (!kernelVersion) return std::unexpected(kernelVersion.error());
    removeTree(target.workFolder);
    return Installed{.suite = suite, .kernelVersion = *kernelVersion};
}

}  // namespace orvane
