#include "core/endpoints/CloudKitEndpointSync.h"

#include <algorithm>

namespace orvane {

namespace {

bool containsText(const std::vector<std::string>& list, std::string_view text) {
    return std::ranges::find(list, text) != list.end();
}

template <class T>
const T* fieldAs(const CloudRecord& record, const std::string& key) {
    const auto found = record.fields.find(key);
    return found == record.fields.end() ? nullptr : std::get_if<T>(&found->second);
}

std::optional<std::string> optionalText(const CloudRecord& record, const std::string& key) {
    if (const auto* text = fieldAs<std::string>(record, key)) return *text;
    return std::nullopt;
}

std::optional<std::vector<std::string>> optionalList(const CloudRecord& record, const std::string& key) {
    if (const auto* list = fieldAs<std::vector<std::string>>(record, key)) return *list;
    return std::nullopt;
}

uint16_t portOrDefault(const CloudRecord& record, const std::string& key, uint16_t fallback) {
    const auto* value = fieldAs<int64_t>(record, key);
    if (!value || *value < 0 || *value > 65535) return fallback;
    return static_cast<uint16_t>(*value);
}

void putText(std::map<std::string, CloudValue>& fields, const char* key, const std::optional<std::string>& text) {
    if (text && !text->empty()) fields.emplace(key, *text);
}

void putList(std::map<std::string, CloudValue>& fields, const char* key,
             const std::optional<std::vector<std::string>>& list) {
    if (list && !list->empty()) fields.emplace(key, *list);
}

}  // namespace

CloudKitEndpointSync::CloudKitEndpointSync(std::optional<std::string> containerIdentifier, Dependencies dependencies)
    : containerIdentifier_(std::move(containerIdentifier)), dependencies_(std::move(dependencies)) {}

std::shared_ptr<CloudDatabase> CloudKitEndpointSync::availableDatabase() const {
    const auto& entitlements = *dependencies_.entitlements;
    const auto containers = entitlements.stringList(containerIdentifiersEntitlement);
    if (!containers || containers->empty()) return nullptr;
    const std::string container = containerIdentifier_.value_or("");
    if (!container.empty() && !containsText(*containers, container)) return nullptr;
    const auto services = entitlements.stringList(servicesEntitlement);
    if (!services || (!containsText(*services, "CloudKit") && !containsText(*services, "CloudKit-Anonymous"))) {
        return nullptr;
    }
    return dependencies_.openPrivateDatabase ? dependencies_.openPrivateDatabase(container) : nullptr;
}

void CloudKitEndpointSync::withAvailableAccount(std::function<void(std::shared_ptr<CloudDatabase>)> next,
                                                std::function<void()> fail) const {
    auto database = availableDatabase();
    if (!database) return fail();
    database->accountStatus([database, next = std::move(next),
                             fail = std::move(fail)](std::expected<CloudAccountStatus, CloudError> status) {
        if (!status || *status != CloudAccountStatus::available) return fail();
        next(database);
    });
}

void CloudKitEndpointSync::publish(HostEndpointRecord record, std::function<void()> done) {
    publish(std::move(record), [done = std::move(done)](bool) { done(); });
}

void CloudKitEndpointSync::publish(HostEndpointRecord record, PublishCompletion done) {
    auto shared = std::make_shared<PublishCompletion>(std::move(done));
    withAvailableAccount(
        [record = std::move(record), shared](std::shared_ptr<CloudDatabase> database) {
            CloudRecord cloud{.recordType = std::string(recordType),
                              .recordName = std::string(recordNamePrefix) + record.hostID,
                              .fields = sanitizedEndpointFields(record)};
            const std::string name = cloud.recordName;
            database->save({std::move(cloud)}, [name, shared](auto results) {
                if (!results) return (*shared)(false);
                const auto found = results->find(name);
                (*shared)(found != results->end() && found->second.has_value());
            });
        },
        [shared] { (*shared)(false); });
}

void CloudKitEndpointSync::fetchAll(FetchCompletion done) {
    auto shared = std::make_shared<FetchCompletion>(std::move(done));
    withAvailableAccount(
        [shared, &clock = dependencies_.clock](std::shared_ptr<CloudDatabase> database) {
            database->query(std::string(recordType), [shared, &clock](auto matches) {
                std::vector<HostEndpointRecord> records;
                if (matches) {
                    for (const auto& match : *matches) {
                        if (!match) continue;
                        if (auto record = decodeRecord(*match, clock.now())) records.push_back(std::move(*record));
                    }
                }
                std::ranges::stable_sort(records, std::ranges::greater{}, &HostEndpointRecord::updatedAt);
                (*shared)(std::move(records));
            });
        },
        [shared] { (*shared)({}); });
}

std::map<std::string, CloudValue> CloudKitEndpointSync::sanitizedEndpointFields(const HostEndpointRecord& record) {
    std::map<std::string, CloudValue> fields{
        {"hostID", record.hostID},
        {"hostName", record.hostName},
        {"controlPort", static_cast<int64_t>(record.controlPort)},
        {"mediaPort", static_cast<int64_t>(record.mediaPort)},
        {"updatedAt", record.updatedAt},
    };
    putText(fields, "hostOS", record.hostOS);
    putText(fields, "lanIPv4", record.lanIPv4);
    putList(fields, "additionalLANIPv4s", record.additionalLANIPv4s);
    putText(fields, "publicIPv6", record.publicIPv6);
    putList(fields, "additionalIPv6s", record.additionalIPv6s);
    putText(fields, "tailscaleIPv4", record.tailscaleIPv4);
    putText(fields, "bonjourHostName", record.bonjourHostName);
    return fields;
}

std::optional<HostEndpointRecord> CloudKitEndpointSync::decodeRecord(const CloudRecord& stored,
                                                                     std::chrono::system_clock::time_point now) {
    const auto* hostID = fieldAs<std::string>(stored, "hostID");
    const auto* hostName = fieldAs<std::string>(stored, "hostName");
    if (!hostID || !hostName) return std::nullopt;
    // make() drops empty additional addresses and repeats of the primary
    // one, and trims the multicast-DNS name, as a record read back needs.
    HostEndpointRecord record = HostEndpointRecord::make({
        .hostID = *hostID,
        .hostName = *hostName,
        .hostOS = optionalText(stored, "hostOS"),
        .lanIPv4 = optionalText(stored, "lanIPv4"),
        .additionalLANIPv4s = optionalList(stored, "additionalLANIPv4s"),
        .publicIPv6 = optionalText(stored, "publicIPv6"),
        .additionalIPv6s = optionalList(stored, "additionalIPv6s"),
        .tailscaleIPv4 = optionalText(stored, "tailscaleIPv4"),
        .bonjourHostName = optionalText(stored, "bonjourHostName"),
    });
    record.controlPort = portOrDefault(stored, "controlPort", defaultControlPort);
    record.mediaPort = portOrDefault(stored, "mediaPort", defaultMediaPort);
    record.punchPort = HostEndpointRecord::defaultPunchPort;
    if (const auto* date = fieldAs<std::chrono::system_clock::time_point>(stored, "updatedAt")) {
        record.updatedAt = *date;
    } else {
        record.updatedAt = stored.modificationDate.value_or(now);
    }
    return record;
}

}  // namespace orvane
