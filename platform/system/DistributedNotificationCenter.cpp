#include "platform/system/DistributedNotificationCenter.h"

#include <algorithm>

namespace orvane {

bool DistributedNotificationCenter::isValidName(const std::string& name) {
    constexpr size_t maxLength = 255;
    if (name.empty() || name.size() > maxLength) return false;
    size_t elements = 0;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('.', start), name.size());
        if (end == start) return false;
        for (size_t i = start; i < end; ++i) {
            const char c = name[i];
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            const bool digit = c >= '0' && c <= '9';
            if (!letter && !(digit && i > start)) return false;
        }
        ++elements;
        start = end + 1;
    }
    return elements >= 3;
}

}  // namespace orvane
