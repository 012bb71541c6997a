#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

// One value of a cloud record field: text, a whole number, a number, a date
// or a list of texts (the kinds a record may hold that our records use).
using CloudValue =
    std::variant<std::string, int64_t, double, std::chrono::system_clock::time_point, std::vector<std::string>>;

// A record of a cloud database: its type, its name (unique per database) and
// its fields. The database stamps the modification date when it saves.
struct CloudRecord {
    std::string recordType{};
    std::string recordName{};
    std::map<std::string, CloudValue> fields{};
    std::optional<std::chrono::system_clock::time_point> modificationDate{};

    friend bool operator==(const CloudRecord&, const CloudRecord&) = default;
};

}  // namespace orvane
