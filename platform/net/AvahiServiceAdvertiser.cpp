#include "platform/net/AvahiServiceAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <future>
#include <optional>
#include <string>
#include <utility>

#include "core/common/Log.h"
#include "platform/net/AvahiPollAdapter.h"

namespace orvane {

namespace {

const Logger logger{"Bonjour"};

}  // namespace

// Everything that touches Avahi, on the adapter's strand only.
class AvahiServiceAdvertiser::Session {
  public:
    explicit Session(std::shared_ptr<NetContext> context)
        : context_(std::move(context)), poll_(asio::make_strand(*context_)) {}

    asio::strand<asio::io_context::executor_type>& strand() { return poll_.strand(); }
    NetContext* context() const { return context_.get(); }

    void advertise(ServiceRecord record) {
        wanted_ = std::move(record);
        name_ = wanted_->name;
        resetGroup();
        if (client_ == nullptr) return connect();
        publish();
    }

    void withdraw() {
        wanted_.reset();
        resetGroup();
    }

    void shutdown() {
        wanted_.reset();
        freeClient();
    }

  private:
    void connect() {
        int error = 0;
        // The callback may run inside avahi_client_new, before it returns.
        AvahiClient* made = avahi_client_new(poll_.poll(), AVAHI_CLIENT_NO_FAIL, &Session::clientChanged, this, &error);
        if (made == nullptr) {
            logger.warning("Avahi client: {}; service not advertised", avahi_strerror(error));
            return;
        }
        client_ = made;
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Session*>(userdata);
        self->client_ = client;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING: self->publish(); break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING: self->resetGroup(); break;
            case AVAHI_CLIENT_CONNECTING:
                logger.info("Avahi daemon not reachable; the service is advertised when it appears");
                break;
            case AVAHI_CLIENT_FAILURE: self->clientFailed(); break;
        }
    }

    void clientFailed() {
        const int error = avahi_client_errno(client_);
        if (error != AVAHI_ERR_DISCONNECTED) {
            logger.warning("Avahi client failed: {}", avahi_strerror(error));
            return;
        }
        // The daemon went away: a fresh client waits for its return.
        logger.warning("Avahi daemon disconnected; waiting for it to return");
        freeClient();
        connect();
    }

    void publish() {
        if (!wanted_ || client_ == nullptr || avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING) return;
        if (group_ == nullptr) group_ = avahi_entry_group_new(client_, &Session::groupChanged, this);
        if (group_ == nullptr) {
            logger.warning("Avahi entry group: {}", avahi_strerror(avahi_client_errno(client_)));
            return;
        }
        if (!avahi_entry_group_is_empty(group_)) return;
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : wanted_->txt) txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        const int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name_.c_str(),
            wanted_->type.c_str(), wanted_->domain.empty() ? nullptr : wanted_->domain.c_str(), nullptr, wanted_->port,
            txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) return renameAndPublish();
        if (result < 0 || avahi_entry_group_commit(group_) < 0) {
            logger.warning("Avahi could not advertise \"{}\": {}", name_, avahi_strerror(avahi_client_errno(client_)));
            return;
        }
        logger.info("advertising \"{}\" as {} on port {}", name_, wanted_->type, wanted_->port);
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Session*>(userdata);
        if (group != self->group_) return;
        if (state == AVAHI_ENTRY_GROUP_COLLISION) return self->renameAndPublish();
        if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            logger.warning("Avahi entry group failed: {}",
                           avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        }
    }

    void renameAndPublish() {
        char* alternative = avahi_alternative_service_name(name_.c_str());
        logger.info("service name \"{}\" is taken; advertising as \"{}\"", name_, alternative);
        name_ = alternative;
        avahi_free(alternative);
        if (group_ != nullptr) avahi_entry_group_reset(group_);
        publish();
    }

    void resetGroup() {
        if (group_ != nullptr) avahi_entry_group_reset(group_);
    }

    void freeClient() {
        // Freeing the client frees its groups too.
        group_ = nullptr;
        if (client_ != nullptr) avahi_client_free(client_);
        client_ = nullptr;
    }

    const std::shared_ptr<NetContext> context_;  // first: outlives the poll's descriptors
    AvahiPollAdapter poll_;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::optional<ServiceRecord> wanted_;
    std::string name_;  // the name in use: the wanted one or its alternative
};

AvahiServiceAdvertiser::AvahiServiceAdvertiser(std::shared_ptr<NetContext> context)
    : session_(std::make_shared<Session>(std::move(context))) {}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
    auto& strand = session_->strand();
    if (strand.running_in_this_thread()) {
        session_->shutdown();
        return;
    }
    std::promise<void> done;
    session_->context()->postOrRun(strand, [session = session_, &done] {
        session->shutdown();
        done.set_value();
    });
    done.get_future().wait();
}

void AvahiServiceAdvertiser::advertise(ServiceRecord record) {
    session_->context()->post(session_->strand(), [session = session_, record = std::move(record)]() mutable {
        session->advertise(std::move(record));
    });
}

void AvahiServiceAdvertiser::withdraw() {
    session_->context()->post(session_->strand(), [session = session_] { session->withdraw(); });
}

}  // namespace orvane
