// Exported entry points of libHbrMediaApi.so.
#include "HbrMediaApi.h"

#include "Channel.h"
#include "MediaGlobals.h"
#include "MedialDriver.h"

namespace {

TagChannel* FindChannel(void* ch) {
    TagMedialDriver* d = Driver();
    return d ? d->FindChannel(ch) : nullptr;
}

}  // namespace

int ms_set_max_chns(int max) {
    g_maxChns = max;
    return 0;
}

int ms_init(void) { return DriverInit(true); }

int ms_exit(void) {
    DriverExit();
    return 0;
}

int ms_channel_create(void** ch) {
    if (!ch) return -1;
    *ch = nullptr;
    TagMedialDriver* d = Driver();
    if (!d) return -1;
    return d->CreateChannel(false, ch);
}

int ms_channel_start_ex(void* ch, int payloadType, unsigned short localPort, const char* remoteIp,
                        unsigned short remotePort, int telephoneEvent) {
    auto* c = dynamic_cast<TagRtpChannel*>(FindChannel(ch));
    if (!c) return -1;
    TagIpAddrRec local;
    local.Parse("0.0.0.0");
    local.port = localPort;
    TagIpAddrRec remote;
    if (!remote.Parse(remoteIp)) return -2;  // not a dotted IPv4 address
    remote.port = remotePort;
    return c->Start(local, remote, payloadType, telephoneEvent);
}

int ms_channel_start(void* ch, int payloadType, unsigned short localPort, const char* remoteIp,
                     unsigned short remotePort) {
    return ms_channel_start_ex(ch, payloadType, localPort, remoteIp, remotePort, 101);
}

int ms_channel_stop(void* ch) {
    TagChannel* c = FindChannel(ch);
    if (!c) return -1;
    c->End();
    return 0;
}

int ms_channel_reset(void* ch) {
    TagChannel* c = FindChannel(ch);
    if (!c) return -1;
    return c->Reset();
}

int ms_channel_destory(void* ch) {
    TagMedialDriver* d = Driver();
    if (!d || !ch) return -1;
    std::unique_ptr<TagChannel> c = d->UnlistChannel(ch);
    if (!c) return -1;
    c.reset();  // ends itself first
    return 0;
}

int ms_recv_send_count(void* ch, int* received, int* sent) {
    int r = 0, s = 0;
    int rc = -1;
    if (TagChannel* c = FindChannel(ch)) rc = c->GetCounts(&r, &s);
    if (received) *received = r;
    if (sent) *sent = s;
    return rc;
}

// Keypad digits, sessions, players and recorders come with their own parts of the engine.
int ms_dtmf_dial(void*, const char*) { return -1; }

int ms_dtmf_get_str(void*, char*, int* len) {
    if (len) *len = 0;
    return -1;
}

int ms_channel_get_state(void*) { return 0; }

int ms_external_channel_create(void** ch) {
    if (!ch) return 0;
    *ch = nullptr;
    if (TagMedialDriver* d = Driver()) d->CreateChannel(true, ch);
    return 0;
}

int ms_external_channel_start(void* ch, int) {
    auto* c = dynamic_cast<TagExtenChannel*>(FindChannel(ch));
    if (!c) return -1;
    return c->Start();
}

int ms_push_data(void* ch, const unsigned char* data, int len) {
    auto* c = dynamic_cast<TagExtenChannel*>(FindChannel(ch));
    if (!c) return -1;
    if (!data && len > 0) return -3;
    return c->PushData(data, len);
}

int ms_get_data(void* ch, unsigned char* buf, int* len) {
    if (!len) return 0;
    auto* c = dynamic_cast<TagExtenChannel*>(FindChannel(ch));
    if (!c || !buf) {
        *len = 0;
        return 0;
    }
    c->GetData(buf, len);
    return 0;
}

int ms_session_create(void** session) {
    if (session) *session = nullptr;
    return -1;
}
int ms_session_add(void*, void*) { return -1; }
int ms_session_listen(void*, void*) { return -1; }
int ms_session_remove(void*, void*) { return -1; }
int ms_session_destory(void*) { return -1; }
int ms_session_connect(void*, void*) { return -1; }
int ms_session_disconnect(void*, void*) { return -1; }
int ms_session_get_channel_count(void*) { return -1; }

int ms_playing_create(void** player, const char*) {
    if (player) *player = nullptr;
    return -1;
}
int ms_playing_start(void*, int, void*) { return -1; }
int ms_playing_is_end(void*, int* end) {
    if (end) *end = -1;
    return -1;
}
int ms_playing_stop(void*) { return -1; }
int ms_playing_destory(void*) { return -1; }

int ms_recording_create(void** rec, const char*) {
    if (rec) *rec = nullptr;
    return -1;
}
int ms_recording_start(void*, int, void*) { return -1; }
int ms_recorded_length(void*, int* bytes) {
    if (bytes) *bytes = -1;
    return -1;
}
int ms_recording_stop(void*) { return -1; }
int ms_recording_destory(void*) { return -1; }
