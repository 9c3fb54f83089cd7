// Public interface of libHbrMediaApi.so: the ms_* family, plain C functions.
//
// Handles are small positive numbers handed out by the library (the caller may keep them as
// ints); only the family's destroy function frees one. Results: -1 for a handle the library
// does not hold, -2 for a target it does not hold, -10 for a recorder without file or a player
// with nothing left; 0 is success unless a function says otherwise.
#pragma once

#ifdef __cplusplus
#define HBR_MEDIA_API extern "C" __attribute__((visibility("default")))
#else
#define HBR_MEDIA_API __attribute__((visibility("default")))
#endif

// Life cycle. ms_init starts the engine log in the "log" folder of the current folder (the
// program's own folder, which it makes current at start), creating that folder when missing.
HBR_MEDIA_API int ms_set_max_chns(int max);
HBR_MEDIA_API int ms_init(void);
HBR_MEDIA_API int ms_exit(void);
// Rotated files of the engine log (log/HbrMediaLog<stamp>.txt) kept besides the one it writes;
// the oldest go first. Limited to 0..1000; default 5. Returns the count in effect.
HBR_MEDIA_API int ms_set_log_keep_files(int count);

// The local IPv4 address (dotted text) that RTP and RTCP of channels started afterwards bind to,
// so their packets leave from the address the SDP names; null, "" or "0.0.0.0": any local
// address (the default). 0; -2 when the text is no dotted IPv4 address (the setting stays). A
// channel whose address is not one of this host fails to start (-1, logged).
HBR_MEDIA_API int ms_set_local_ip(const char* ip);

// RTP channels. Ports are 16-bit values.
HBR_MEDIA_API int ms_channel_create(void** ch);
// Starts (or starts again) an RTP channel: RTP on localPort, RTCP on the next port, audio to
// remoteIp:remotePort. The codec is the payload type's: 0 PCMU, 3 GSM, 4 G.723.1, 18 G.729,
// 98 iLBC, and A-law for 8 and every other number (the packets then carry payload type 8).
// telephoneEvent: the RFC 2833 payload type of keypad events; below 1, digits are detected in
// the audio. remoteIp "0.0.0.0" names no peer (a call on hold from its start): the channel runs,
// players to it play at their pace, and nothing is sent until ms_channel_set_remote names an
// address. 0; -1 the channel is unknown or no RTP channel, or its port cannot be opened; -2
// remoteIp is no dotted IPv4 address, or remotePort is 0.
HBR_MEDIA_API int ms_channel_start_ex(void* ch, int payloadType, unsigned short localPort,
                                      const char* remoteIp, unsigned short remotePort,
                                      int telephoneEvent);
HBR_MEDIA_API int ms_channel_start(void* ch, int payloadType, unsigned short localPort,
                                   const char* remoteIp, unsigned short remotePort);
// The IP the call's SIP messages come from: dotted IPv4 text, or ::1 (taken as 127.0.0.1). A
// channel started afterwards follows a new RTP source (a caller behind a NAT) only on this IP or
// the signalled one (every loopback address counting as one), and only while the signalled
// address is silent; null or "" clears it. The setting lasts across stops and starts. 0; -1 the
// channel is unknown or no RTP channel; -2 the text is no such address (the setting stays).
HBR_MEDIA_API int ms_channel_set_sip_peer(void* ch, const char* ip);
HBR_MEDIA_API int ms_channel_stop(void* ch);
HBR_MEDIA_API int ms_channel_reset(void* ch);
HBR_MEDIA_API int ms_channel_destory(void* ch);
HBR_MEDIA_API int ms_recv_send_count(void* ch, int* received, int* sent);
HBR_MEDIA_API int ms_dtmf_dial(void* ch, const char* digits);
// Takes the keypad digits received since the last call as a NUL-terminated string. *len on entry
// is the size of buf in bytes, the NUL included (0 or below: 81 bytes, up to 80 digits); at most
// *len - 1 digits are copied and nothing is written past *len bytes. *len on return is the number
// of digits copied; digits that did not fit wait for the next call. An unknown, external or
// never-started channel gives 0 digits and leaves buf untouched. Returns 0.
HBR_MEDIA_API int ms_dtmf_get_str(void* ch, char* buf, int* len);
HBR_MEDIA_API int ms_channel_get_state(void* ch);
// Stops (on 0) or resumes (on 1) sending audio and keypad events on a running RTP channel, for a
// peer that takes no audio for a while; receiving goes on. A new start sends again. 0; -1 when
// the channel is unknown or no RTP channel.
HBR_MEDIA_API int ms_channel_set_sending(void* ch, int on);
// Where a running RTP channel sends from now on, taken as the address the peer signalled (for a
// channel started without a peer, once the peer names one); its streams, players and recorders
// go on. 0; -1 the channel is unknown, no RTP channel or not running; -2 remoteIp is no dotted
// IPv4 address, is 0.0.0.0, or remotePort is 0.
HBR_MEDIA_API int ms_channel_set_remote(void* ch, const char* remoteIp, unsigned short remotePort);
// Called on the engine's threads with cookie when a player started to the channel ends and when
// a keypad digit (telephone event or in-band tone) is queued for the channel, so that an
// application waiting for either need not poll. The function must return at once (note the news,
// wake the waiter) and must not call the engine; null removes it, and once this returns a
// removed function is no longer called. The setting lasts until the channel is destroyed,
// across its stops and starts. 0; -1 when the channel is unknown.
typedef void (*MsChannelNotifyFn)(int cookie);
HBR_MEDIA_API int ms_channel_set_notify(void* ch, MsChannelNotifyFn fn, int cookie);

// External channels: A-law bytes in and out. The second argument of the start is ignored.
HBR_MEDIA_API int ms_external_channel_create(void** ch);
HBR_MEDIA_API int ms_external_channel_start(void* ch, int codec);
HBR_MEDIA_API int ms_push_data(void* ch, const unsigned char* data, int len);
HBR_MEDIA_API int ms_get_data(void* ch, unsigned char* buf, int* len);

// Sessions.
HBR_MEDIA_API int ms_session_create(void** session);
HBR_MEDIA_API int ms_session_add(void* session, void* ch);
HBR_MEDIA_API int ms_session_listen(void* session, void* ch);
HBR_MEDIA_API int ms_session_remove(void* session, void* ch);
HBR_MEDIA_API int ms_session_destory(void* session);
HBR_MEDIA_API int ms_session_connect(void* session, void* ch);
HBR_MEDIA_API int ms_session_disconnect(void* session, void* ch);
HBR_MEDIA_API int ms_session_get_channel_count(void* session);

// Players.
HBR_MEDIA_API int ms_playing_create(void** player, const char* file);
HBR_MEDIA_API int ms_playing_start(void* player, int mode, void* target);
HBR_MEDIA_API int ms_playing_is_end(void* player, int* end);
HBR_MEDIA_API int ms_playing_stop(void* player);
HBR_MEDIA_API int ms_playing_destory(void* player);

// Recorders.
HBR_MEDIA_API int ms_recording_create(void** rec, const char* file);
HBR_MEDIA_API int ms_recording_start(void* rec, int mode, void* target);
HBR_MEDIA_API int ms_recorded_length(void* rec, int* bytes);
HBR_MEDIA_API int ms_recording_stop(void* rec);
HBR_MEDIA_API int ms_recording_destory(void* rec);
