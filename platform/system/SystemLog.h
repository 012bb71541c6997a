#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace orvane {

enum class SystemLogLevel : uint8_t { debug, info, defaultLevel, error, fault };

// The system's own log, for diagnostics that are not shown to the user: one
// handle per (subsystem, category), as "com.vardel.orvane.mac" /
// "AudioEncoder". Lines go through the one logger (tagged with the category,
// at the matching level: the default level is notice, fault is error), and so
// reach every sink the program installed, the journal among them; unless a
// ScopedCapture is alive, which takes them instead.
//
// Every member may be called from any thread.
class SystemLog {
  public:
    struct Entry {
        std::string subsystem;
        std::string category;
        SystemLogLevel level = SystemLogLevel::defaultLevel;
        std::string message;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    SystemLog(std::string subsystem, std::string category);

    void write(SystemLogLevel level, std::string_view message) const;

    template <class... Args>
    void log(fmt::format_string<Args...> format, Args&&... args) const {
        write(SystemLogLevel::defaultLevel, fmt::format(format, std::forward<Args>(args)...));
    }

    // Takes every line of every SystemLog of the process, in order, for its
    // lifetime (the newest capture when several are alive).
    class ScopedCapture {
      public:
        ScopedCapture();
        ~ScopedCapture();
        ScopedCapture(const ScopedCapture&) = delete;
        ScopedCapture& operator=(const ScopedCapture&) = delete;

        std::vector<Entry> entries() const;
        std::vector<std::string> messages() const;

      private:
        friend class SystemLog;
        void append(Entry entry);
        std::vector<Entry> entries_;  // guarded by the process-wide capture lock
    };

  private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace orvane
