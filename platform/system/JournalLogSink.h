#pragma once

#include <string>
#include <vector>

#include "core/common/Log.h"

namespace orvane {

// The system log as one more sink of the one logger: each line goes to the
// systemd journal (sd-journal) with its priority, under the identifier
// "orvane-host" and the component's tag in ORVANE_TAG; the message is escaped
// like every other sink's. Lines are dropped quietly when the journal does
// not answer.
//
// write() may be called from any thread.
class JournalLogSink final : public LogSink {
  public:
    // Whether a journal listens on this machine (its socket exists); without
    // one, the program does not install this sink.
    static bool isJournalPresent();

    void write(const LogRecord& record) override;

    // The journal fields of one record, as write() sends them: "MESSAGE=[tag]
    // message", "PRIORITY=" with the syslog priority of the level (debug 7,
    // info 6, notice 5, warning 4, error 3), "SYSLOG_IDENTIFIER=orvane-host"
    // and "ORVANE_TAG=tag".
    static std::vector<std::string> fields(const LogRecord& record);
};

}  // namespace orvane
