// Exported entry points of libHbrMediaApi.so.
#include "HbrMediaApi.h"

#include "Channel.h"
#include "DtmfDigitPath.h"
#include "LogFamily.h"
#include "MediaGlobals.h"
#include "MedialDriver.h"
#include "PlayerRS.h"
#include "RecorderRS.h"
#include "Session.h"
#include "SessionTable.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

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

int ms_set_log_keep_files(int count) {
    SetLogKeepFiles(count);
    return LogKeepFiles();
}

int ms_init(void) {
    const int rc = DriverInit(true);
    if (rc == 0) {
        InstallDtmfDigitPath();
        SessionTableAttach(Driver());
    }
    return rc;
}

int ms_exit(void) {
    SessionTableDetach();
    DriverExit();
    return 0;
}

int ms_set_local_ip(const char* ip) {
    if (!ip || !*ip) {
        g_localIp = 0;
        return 0;
    }
    TagIpAddrRec a;
    if (!a.Parse(ip)) return -2;
    g_localIp = a.HostOrder();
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
    const uint32_t ip = g_localIp.load();
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    local.Parse(text);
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

int ms_dtmf_dial(void* ch, const char* digits) {
    TagChannel* c = FindChannel(ch);
    if (!c) return -1;
    if (!digits) return 0;
    return c->SendDtmf(digits, int(std::strlen(digits)));
}

int ms_dtmf_get_str(void* ch, char* buf, int* len) {
    if (!len) return 0;
    const int size = *len > 0 ? *len : 81;
    *len = 0;
    TagChannel* c = FindChannel(ch);
    if (!c || !buf) return 0;
    *len = c->GetDtmf(buf, size - 1);  // the digits and their NUL fill at most size bytes
    return 0;
}

int ms_channel_get_state(void*) { return 0; }

int ms_channel_set_sip_peer(void* ch, const char* ip) {
    auto* c = dynamic_cast<TagRtpChannel*>(FindChannel(ch));
    if (!c) return -1;
    const std::string_view text = ip ? ip : "";
    if (text.empty()) {
        c->SetSipPeer(0);
        return 0;
    }
    // Media is IPv4 only: the IPv6 loopback is this host's loopback like any 127.0.0.0/8.
    if (text == "::1" || text == "[::1]") {
        c->SetSipPeer(0x7F000001);
        return 0;
    }
    TagIpAddrRec a;
    if (!a.Parse(ip)) return -2;
    c->SetSipPeer(a.HostOrder());
    return 0;
}

int ms_channel_set_sending(void* ch, int on) {
    auto* c = dynamic_cast<TagRtpChannel*>(FindChannel(ch));
    if (!c || !c->Rtp()) return -1;
    c->Rtp()->SetSending(on != 0);
    return 0;
}

int ms_channel_set_remote(void* ch, const char* remoteIp, unsigned short remotePort) {
    auto* c = dynamic_cast<TagRtpChannel*>(FindChannel(ch));
    if (!c || !c->Rtp() || !c->Rtp()->Session().Created()) return -1;
    TagIpAddrRec remote;
    if (!remote.Parse(remoteIp) || remote.HostOrder() == 0 || remotePort == 0) return -2;
    remote.port = remotePort;
    c->Rtp()->SetRemote(remote);
    return 0;
}

int ms_channel_set_notify(void* ch, MsChannelNotifyFn fn, int cookie) {
    TagChannel* c = FindChannel(ch);
    if (!c) return -1;
    c->SetNotify(fn, cookie);
    return 0;
}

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
    if (!session) return -1;
    *session = nullptr;
    TagSessionTable* t = SessionTable();
    if (!t) return -1;
    *session = t->CreateSession();
    return 0;
}

namespace {

// Looks up a session and a channel: -1 unknown session, -2 unknown channel, else 0.
int FindSessionAndChannel(void* session, void* ch, TagSession** s, TagChannel** c) {
    TagSessionTable* t = SessionTable();
    *s = t ? t->FindSession(session) : nullptr;
    if (!*s) return -1;
    *c = FindChannel(ch);
    return *c ? 0 : -2;
}

int JoinSession(void* session, void* ch, bool listenOnly) {
    TagSession* s;
    TagChannel* c;
    const int rc = FindSessionAndChannel(session, ch, &s, &c);
    if (rc < 0) return rc;
    return s->Add(c, c->SendStream(), c->RecvStream(), listenOnly);
}

}  // namespace

int ms_session_add(void* session, void* ch) { return JoinSession(session, ch, false); }
int ms_session_listen(void* session, void* ch) { return JoinSession(session, ch, true); }

int ms_session_remove(void* session, void* ch) {
    TagSession* s;
    TagChannel* c;
    const int rc = FindSessionAndChannel(session, ch, &s, &c);
    if (rc < 0) return rc;
    return s->Remove(c, c->SendStream(), c->RecvStream());
}

int ms_session_destory(void* session) {
    TagSessionTable* t = SessionTable();
    std::unique_ptr<TagSession> s = t ? t->UnlistSession(session) : nullptr;
    if (!s) return -1;
    s.reset();
    return 0;
}

// Kept for callers of older versions: they take no notice of their arguments.
int ms_session_connect(void*, void*) { return 0; }
int ms_session_disconnect(void*, void*) { return 0; }
int ms_session_get_channel_count(void*) { return 0; }

int ms_playing_create(void** player, const char* file) {
    if (!player) return 0;
    *player = nullptr;
    TagSessionTable* t = SessionTable();
    if (t && file) *player = t->CreatePlayer(file);
    return 0;
}

int ms_playing_start(void* player, int mode, void* target) {
    TagSessionTable* t = SessionTable();
    TagPlayRS* p = t ? t->FindPlayer(player) : nullptr;
    if (!p) return -1;
    if (mode == 2) {
        TagSession* s = t->FindSession(target);
        if (!s) return -2;
        return p->StartToSession(s);
    }
    TagChannel* c = FindChannel(target);
    if (!c) return -2;
    return p->StartToChannel(c);
}

int ms_playing_is_end(void* player, int* end) {
    TagSessionTable* t = SessionTable();
    TagPlayRS* p = t ? t->FindPlayer(player) : nullptr;
    if (end) *end = !p ? -1 : (p->running.load() ? 0 : 1);
    return 0;
}

int ms_playing_stop(void* player) {
    TagSessionTable* t = SessionTable();
    TagPlayRS* p = t ? t->FindPlayer(player) : nullptr;
    if (!p) return -1;
    p->Stop();
    return 0;
}

int ms_playing_destory(void* player) {
    TagSessionTable* t = SessionTable();
    std::unique_ptr<TagPlayRS> p = t ? t->UnlistPlayer(player) : nullptr;
    if (!p) return -1;
    p.reset();
    return 0;
}

int ms_recording_create(void** rec, const char* file) {
    if (!rec) return 0;
    *rec = nullptr;
    TagSessionTable* t = SessionTable();
    if (t) *rec = t->CreateRecorder(file ? file : "");
    return 0;
}

int ms_recording_start(void* rec, int mode, void* target) {
    TagSessionTable* t = SessionTable();
    TagRecordRS* r = t ? t->FindRecorder(rec) : nullptr;
    if (!r) return -1;
    if (mode == 2) {
        TagSession* s = t->FindSession(target);
        if (!s) return -2;
        return r->Start(s);
    }
    TagChannel* c = FindChannel(target);
    if (!c) return -2;
    return r->StartChannel(c, c->RecvStream());
}

int ms_recorded_length(void* rec, int* bytes) {
    TagSessionTable* t = SessionTable();
    TagRecordRS* r = t ? t->FindRecorder(rec) : nullptr;
    if (bytes) *bytes = r ? int(r->Total()) : -1;
    return 0;
}

int ms_recording_stop(void* rec) {
    TagSessionTable* t = SessionTable();
    TagRecordRS* r = t ? t->FindRecorder(rec) : nullptr;
    if (!r) return -1;
    r->End();
    return 0;
}

int ms_recording_destory(void* rec) {
    TagSessionTable* t = SessionTable();
    std::unique_ptr<TagRecordRS> r = t ? t->UnlistRecorder(rec) : nullptr;
    if (!r) return -1;
    r.reset();
    return 0;
}
