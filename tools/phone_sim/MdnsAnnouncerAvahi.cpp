/*
 * Publishes the service through the Avahi daemon, driven by callbacks. Opening creates the poll
 * object and the client, then starts the thread; once the client reports that the daemon is
 * running, the entry group is created, filled and committed. A name collision renames the service
 * and fills the group again. After the start, the name and the group are touched only from
 * callbacks until the destructor stops the thread.
 */
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "tools/phone_sim/MdnsAnnouncer.h"

namespace qv::sim {

namespace {

class AvahiAnnouncer final : public MdnsAnnouncer {
public:
    AvahiAnnouncer(std::string name, int port, int ctrl) : _name(std::move(name)), _port(port), _ctrl(ctrl) {}

    bool open(std::string& error) {
        _poll = avahi_threaded_poll_new();
        if (!_poll) {
            error = "cannot create a poll thread";
            return false;
        }
        int err = 0;
        _client = avahi_client_new(avahi_threaded_poll_get(_poll), AvahiClientFlags(0),
                                   &AvahiAnnouncer::_on_client, this, &err);
        if (!_client) {
            error = avahi_strerror(err);
            return false;
        }
        if (avahi_threaded_poll_start(_poll) < 0) {
            error = "cannot start the poll thread";
            return false;
        }
        return true;
    }

    ~AvahiAnnouncer() override {
        // Stopping first ensures no callback runs while the client is freed; the poll object goes
        // last because the client is attached to it. The null checks cover an open that failed
        // halfway.
        if (_poll) avahi_threaded_poll_stop(_poll);
        if (_client) avahi_client_free(_client);  // withdraws the entry group too
        if (_poll) avahi_threaded_poll_free(_poll);
    }

private:
    // Poll thread (or avahi_client_new, before the thread runs).
    static void _on_client(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiAnnouncer*>(userdata);
        // Passes on c rather than _client, which is still unset when this runs inside
        // avahi_client_new.
        if (state == AVAHI_CLIENT_S_RUNNING) self->_publish(c);
    }
    static void _on_group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<AvahiAnnouncer*>(userdata);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // Derives the next candidate, such as "Sim Phone #2" from "Sim Phone". The string is
            // allocated by Avahi and must go back through avahi_free.
            char* alt = avahi_alternative_service_name(self->_name.c_str());
            self->_name = alt;
            avahi_free(alt);
            // Empties the group so that the service can be added under the new name.
            avahi_entry_group_reset(g);
            self->_add(g);
        }
    }
    void _publish(AvahiClient* c) {
        if (!_group) _group = avahi_entry_group_new(c, &AvahiAnnouncer::_on_group, this);
        // The running state can be reported more than once; a group that already has its entry is
        // left alone.
        if (_group && avahi_entry_group_is_empty(_group)) _add(_group);
    }
    void _add(AvahiEntryGroup* g) {
        // Built on each call, so the TXT name follows a rename.
        const std::string name_txt = "name=" + _name;
        const std::string ctrl_txt = "ctrl=" + std::to_string(_ctrl);
        if (avahi_entry_group_add_service(g, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                          _name.c_str(), "_quillmarshwebcam._tcp", nullptr, nullptr,
                                          static_cast<uint16_t>(_port), name_txt.c_str(), ctrl_txt.c_str(),
                                          nullptr) == 0)
            avahi_entry_group_commit(g);
    }

    std::string _name;
    int _port, _ctrl;
    AvahiThreadedPoll* _poll = nullptr;
    AvahiClient* _client = nullptr;
    AvahiEntryGroup* _group = nullptr;
};

}  // namespace

std::unique_ptr<MdnsAnnouncer> MdnsAnnouncer::start(const std::string& name, int port, int ctrl,
                                                    std::string& error) {
    auto a = std::make_unique<AvahiAnnouncer>(name, port, ctrl);
    if (!a->open(error)) return nullptr;
    return a;
}

}  // namespace qv::sim
