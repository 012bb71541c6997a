#include "platform/system/JournalLogSink.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <string>

#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

constexpr const char* journalSocket = "/run/systemd/journal/socket";

int priority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LOG_DEBUG;
        case LogLevel::info: return LOG_INFO;
        case LogLevel::notice: return LOG_NOTICE;
        case LogLevel::warning: return LOG_WARNING;
        case LogLevel::error: return LOG_ERR;
    }
    return LOG_NOTICE;
}

}  // namespace

bool JournalLogSink::isJournalPresent() { return ::access(journalSocket, W_OK) == 0; }

std::vector<std::string> JournalLogSink::fields(const LogRecord& record) {
    const std::string tag = escapeControlCharacters(record.tag);
    return {
        "MESSAGE=[" + tag + "] " + escapeControlCharacters(record.message),
        "PRIORITY=" + std::to_string(priority(record.level)),
        "SYSLOG_IDENTIFIER=orvane-host",
        "ORVANE_TAG=" + tag,
    };
}

void JournalLogSink::write(const LogRecord& record) {
    const auto all = fields(record);
    std::vector<iovec> vectors;
    vectors.reserve(all.size());
    for (const auto& field : all)
        vectors.push_back({.iov_base = const_cast<char*>(field.data()), .iov_len = field.size()});
    (void)sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
}

}  // namespace orvane
