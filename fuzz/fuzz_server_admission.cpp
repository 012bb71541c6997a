#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "host/server/PendingSessionTable.h"
#include "tests/host/server/support/FakeHostSession.h"

// Who is let into a handshake: connections from many sources arriving,
// finishing and failing in any order against the table of pending sessions.
// The input is a per-source limit byte, then steps, each an operation byte
// and a source byte (sixteen sources):
//   0 a connection from the source, admitted when the table lets it in
//   1 a single-UDP peer from the source, filed without trimming
//   2 the source's oldest pending session ends
//   3 every pending session is taken
// The table never holds more than eight after an admission, a source let in
// never holds more than its share, and a session closed for room is always
// the oldest pending one, whatever its source.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane;
    fuzzing::FuzzInput input(ByteView(data, size));
    // The table holds a source to between one and eight places.
    PendingSessionTable table(input.byte() % 10);
    const size_t perSource = table.perSourceLimit();
    if (perSource < 1 || perSource > PendingSessionTable::limit) __builtin_trap();

    // The model: each source's pending sessions, oldest first.
    std::map<std::string, std::vector<std::string>> held;
    std::map<std::string, std::string> sourceOf;
    std::vector<std::string> filed;  // every pending session, oldest first
    auto forget = [&](const std::string& id) {
        auto& list = held[sourceOf[id]];
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
        filed.erase(std::remove(filed.begin(), filed.end(), id), filed.end());
        sourceOf.erase(id);
    };
    for (int step = 0; step < 512 && !input.empty(); ++step) {
        const uint8_t operation = input.byte() % 4;
        const std::string source = "198.51.100." + std::to_string(input.byte() % 16);
        switch (operation) {
            case 0:
            case 1: {
                const bool mayAdmit = table.mayAdmit(source);
                if (mayAdmit != (held[source].size() < perSource)) __builtin_trap();
                if (operation == 0 && !mayAdmit) break;
                auto session = std::make_shared<testing::FakeHostSession>();
                const std::string id = session->sessionID();
                held[source].push_back(id);
                sourceOf[id] = source;
                filed.push_back(id);
                if (operation == 1) {
                    table.addWithoutTrim(session, source);
                    break;
                }
                for (const auto& evicted : table.admit(session, source)) {
                    if (filed.front() != evicted->sessionID()) __builtin_trap();
                    forget(evicted->sessionID());
                }
                if (table.size() > PendingSessionTable::limit) __builtin_trap();
                break;
            }
            case 2:
                if (!held[source].empty()) {
                    const std::string id = held[source].front();
                    table.remove(id);
                    forget(id);
                }
                break;
            default:
                if (table.takeAll().size() != sourceOf.size()) __builtin_trap();
                held.clear();
                sourceOf.clear();
                filed.clear();
                break;
        }
        if (table.size() != sourceOf.size()) __builtin_trap();
    }
    return 0;
}
