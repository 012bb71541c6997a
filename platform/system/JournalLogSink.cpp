#include "platform/system/JournalLogSink.h"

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

void JournalLogSink::write(const LogRecord& record) {
    const std::string tag = escapeControlCharacters(record.tag);
    const std::string message = escapeControlCharacters(record.message);
    (void)sd_journal_send("MESSAGE=[%s] %s", tag.c_str(), message.c_str(), "PRIORITY=%i", priority(record.level),
                          "SYSLOG_IDENTIFIER=orvane-host", "ORVANE_TAG=%s", tag.c_str(), nullptr);
}

}  // namespace orvane
