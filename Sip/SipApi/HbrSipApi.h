/* Public interface of libHbrSipApi.so: a SIP user agent for numbered call channels. Plain C
 * functions; results are ints (a few bytes) and out-parameters. Channel and account numbers run
 * from 1 to 1024. The application learns of calls by polling the query functions. */
#ifndef HBR_SIP_API_H
#define HBR_SIP_API_H

#ifdef __cplusplus
#define HBR_SIP_API extern "C" __attribute__((visibility("default")))
#else
#define HBR_SIP_API __attribute__((visibility("default")))
#endif

/* Sizes the library assumes for out-buffers that have no capacity argument. */
#define SIP_ADDR_TEXT_SIZE 32    /* "%s:%d" addresses */
#define SIP_PEER_SDP_SIZE 2000   /* sip_call_get_peer_sdp; also the SDP builders' out-buffers */
#define SIP_DTMF_SIZE 256        /* sip_get_dtmf_info: at most 255 digits per call */
#define SIP_PEER_IP_SIZE 20      /* sip_call_get_peermedia[_ex] */
#define SIP_MSG_FIELD_SIZE 2048  /* sip_im_read From, To and Content-Type */
#define SIP_MSG_TEXT_SIZE 10241  /* sip_im_read body; sip_im_get_field, sip_proxy_get_field */
#define SIP_START_LINE_SIZE 300  /* sip_proxy_recv start line */
#define SIP_METHOD_SIZE 64       /* sip_im_recv, sip_proxy_recv method or code */
#define SIP_CALL_ID_SIZE 128     /* sip_im_make_req Call-ID (in/out) */

/* Call types and states read through get_call_type / get_callout_state. */
enum { SIP_TYPE_IDLE = 0, SIP_TYPE_OUT = 1, SIP_TYPE_IN = 2, SIP_TYPE_ACCOUNT = 3 };
enum {
    SIP_ST_IDLE = 0, SIP_ST_INVITE = 1, SIP_ST_PROVISIONAL = 2, SIP_ST_CANCELLED = 3,
    SIP_ST_CONNECTED = 4, SIP_ST_REJECTED = 5, SIP_ST_PEER_BYE = 6, SIP_ST_BYE_SENT = 7,
    SIP_ST_FAILED = 8
};

typedef void (*SipChannelChangeFn)(int ch);
typedef int (*SipGetAccPwdFn)(const char* user, char* realm, char* secret);
typedef int (*SipGetAccPwdIpFn)(const char* user, char* realm, char* secret, char* ipPrefix);
typedef int (*SipRegisterNotifyFn)(const char* userAndDevice, const char* ip, int port,
                                   int expires);

/* Life cycle */
HBR_SIP_API int sip_start_ex(const char* localIp, unsigned short udpPort, unsigned short tcpPort);
HBR_SIP_API int sip_start(const char* localIp, unsigned short port);
HBR_SIP_API int sip_exit(void);

/* Settings (the first six may be called before start) */
HBR_SIP_API int sip_set_work_type(int type);
HBR_SIP_API int sip_set_app_firewall(int flag);
HBR_SIP_API int sip_set_max_reg_users(int limit);
/* The registrations (device types) one user may hold at the registrar; a new one past it gets 403
   and the user's existing ones stay. 0 or below: any number. Default 10. Returns the limit. */
HBR_SIP_API int sip_set_max_contacts_per_user(int limit);
/* Non-zero: the registrar accepts REGISTER without a password callback (any credentials, realm
   "harbrook"). 0 (the default): without a password callback every REGISTER gets 403. */
HBR_SIP_API int sip_set_open_registrar(int flag);
HBR_SIP_API int sip_set_sdp_media_list(const char* list);
/* Bounds of the queue of received messages that no flow has read yet: at most maxCount
   records holding at most maxBytes bytes of messages (a value of 0 or below keeps the current
   bound; defaults 2000 and 4 MB). A MESSAGE that finds the queue full is answered 486. */
HBR_SIP_API int sip_set_im_queue_limits(int maxCount, int maxBytes);
HBR_SIP_API int sip_init_keep_alives_tick(int* stamp);
HBR_SIP_API int set_default_outdial_proxy(const char* host, unsigned short port, unsigned char tcp);
/* Rotated files of the library's log (log/HbrSipLog<stamp>.txt) kept besides the one it writes;
   the oldest go first. Limited to 0..1000; default 5. Returns the count in effect. */
HBR_SIP_API int sip_set_log_keep_files(int count);

/* Calls on a channel. -1: refused in the channel's present state (sip_call_out: the channel is
   not idle; sip_call_cancel: the call already has its final answer); -2: an answer code outside
   101-199 (sip_call_provisional) or 300-699 (sip_call_reject); -3: the peer's offer names no
   codec of the media list, or only an address the media engine cannot reach (IPv6), so the
   call can only be rejected (488) (sip_call_provisional, sip_call_accept); nothing is sent in
   these cases. */
HBR_SIP_API int sip_call_out(int ch, const char* caller, const char* callee, const char* sdpOffer);
HBR_SIP_API int sip_call_out_by_account(int ch, int account, const char* callee,
                                        const char* sdpOffer, const char* from);
HBR_SIP_API int sip_call_out_b2b_forward(void);
HBR_SIP_API int sip_call_provisional(int ch, int code);
HBR_SIP_API int sip_call_accept(int ch);
HBR_SIP_API int sip_call_reject(int ch, int code);
HBR_SIP_API int sip_call_bye(int ch);
HBR_SIP_API int sip_call_cancel(int ch);
HBR_SIP_API int sip_call_end(int ch);
/* Header lines that every later INVITE of channel ch carries after its User-Agent line (text
   "" clears them). Each line of text (ended by CR LF, CR, LF or the text's end; empty lines
   dropped) must be a header field "name: value" other than Content-Length: 0 kept, -2 refused
   (the lines kept before stay), -1 for a bad channel. */
HBR_SIP_API int sip_set_dial_ex_text(int ch, const char* text);
HBR_SIP_API int sip_set_out_route(int ch, const char* sour, const char* dest);
/* Whether new incoming calls are offered to channel ch (flag non-zero) or not (0); ch 0: every
   channel. After start every channel takes calls; an INVITE that finds no idle channel taking
   calls gets 503. 0, or -199 for an unknown channel. */
HBR_SIP_API int sip_channel_take_calls(int ch, int flag);

/* Queries on a channel */
HBR_SIP_API unsigned char get_call_type(int ch);
HBR_SIP_API unsigned char get_callout_state(int ch);
HBR_SIP_API unsigned char get_callin_state(int ch);
HBR_SIP_API int sip_get_ans_code(int ch);
HBR_SIP_API int sip_get_peer_msg(int ch, char* peerAddr, char* buf, int size);
HBR_SIP_API int sip_call_get_peeraddr(int ch, char* buf, int* len);
HBR_SIP_API int sip_call_get_myaddr(int ch, char* buf, int* len);
HBR_SIP_API int sip_get_dtmf_info(int ch, char* out);
HBR_SIP_API int sip_call_get_ver(void);

/* Offer and answer */
HBR_SIP_API unsigned char get_call_oa_state(int ch);
HBR_SIP_API unsigned char get_call_oa_state_ex(int ch, int* newFlag);
HBR_SIP_API int clear_call_oa_newflag(int ch);
HBR_SIP_API int sip_call_provider_offer_sdp(int ch, const char* sdp);
HBR_SIP_API int sip_call_provider_answer_sdp(int ch, const char* sdp);
HBR_SIP_API int sip_call_get_peer_sdp(int ch, char* out);
HBR_SIP_API int sip_call_get_peermedia(int ch, int* payload, char* ip, unsigned short* port);
/* *port is 0 when the peer takes no audio from us: its audio stream disabled (port 0),
   inactive or sendonly, or its address 0.0.0.0 (hold). */
HBR_SIP_API int sip_call_get_peermedia_ex(int ch, int* payload, char* ip, unsigned short* port,
                                          int* telephoneEvent);
HBR_SIP_API int sip_get_init_sdp_offer(const char* localIp, int rtpPort, char* sdp, int* len);
HBR_SIP_API int sip_get_init_sdp_offer_ex(const char* localIp, int rtpPort, int payload, char* sdp,
                                          int* len);
/* *len: the answer's length, or -1 no offer, -2 the audio stream is declined (port 0), -3 no
   codec of the media list, -4 no IPv4 address to send the audio to (an IPv6 offer). */
HBR_SIP_API int sip_get_sdp_answer(const char* localIp, int rtpPort, const char* peerSdp,
                                   char* sdp, int* len);

/* Client accounts */
HBR_SIP_API int sip_account_register(int account, const char* aor, const char* registrarUri,
                                     const char* realmUri, const char* authUser,
                                     const char* password, const char* serverUri,
                                     const char* deviceType, const char* contact, int looseRoute,
                                     int expires);
HBR_SIP_API int sip_account_set(int account, const char* aor, const char* registrarUri,
                                const char* realmUri, const char* authUser, const char* password,
                                const char* serverUri, const char* deviceType,
                                const char* contact, int looseRoute, int expires);
HBR_SIP_API unsigned char sip_account_get_state(int account);
HBR_SIP_API int sip_account_unregister(int account);

/* Registrar */
HBR_SIP_API int sip_on_get_acc_pwd(SipGetAccPwdFn fn);
HBR_SIP_API int sip_on_get_acc_pwd_ip(SipGetAccPwdIpFn fn);
HBR_SIP_API int sip_on_register_notify(SipRegisterNotifyFn fn);
/* Called on the stack's threads with the channel after a channel's call type or state changed,
   a keypad digit came by INFO or a received message changed the offer/answer state, so that an
   application waiting for its channel need not poll it. The function must return at
   once (note the change and wake the waiter); null removes it. */
HBR_SIP_API int sip_on_channel_change(SipChannelChangeFn fn);
HBR_SIP_API int sip_unregister_user(const char* userAndDevice);
HBR_SIP_API int sip_get_acc_addr(const char* user, const char* deviceType, char* addr,
                                 int* seconds);
HBR_SIP_API int sip_get_dest_addr(const char* user, char* addr);

/* Instant messages (handles are positive ids). sip_im_make_req writes 0 and an empty text
   through answerCode and answerBody at once and never later: the answers arrive in the queue
   (sip_im_recv), a missing one as a local 408 after 16 s. */
HBR_SIP_API int sip_im_send(int ch, const char* from, const char* to, const char* contentType,
                            const char* body);
HBR_SIP_API int sip_im_send_by_account(int ch, int account, const char* from, const char* to,
                                       const char* contentType, const char* body, int length);
HBR_SIP_API int sip_im_test(void);
HBR_SIP_API int sip_im_read(char* from, char* to, char* contentType, char* body);
HBR_SIP_API int sip_im_recv(char* text, int* handle);
HBR_SIP_API int sip_im_get_field(int handle, const char* name, const char* param, char* out);
HBR_SIP_API int sip_im_free(int handle);
HBR_SIP_API int sip_im_make_ans(int handle, int code, const char* reason, const char* contentType,
                                const char* body);
HBR_SIP_API int sip_im_make_ans_ex(int handle, int code, const char* reason,
                                   const char* extraLines, const char* contentType,
                                   const char* body);
HBR_SIP_API int sip_im_make_req(const char* method, const char* viaTransport, const char* from,
                                const char* to, const char* extraLines, const char* routeLines,
                                const char* contentType, const char* body, char* callId,
                                int* answerCode, char* answerBody);

/* Proxy work type (handles are positive ids) */
HBR_SIP_API int sip_proxy_recv(char* text, char* firstLine, int* handle, char* source);
HBR_SIP_API int sip_proxy_get_field(int handle, const char* name, const char* param, char* out);
HBR_SIP_API int sip_proxy_add_field(int handle, const char* name, const char* value, int atEnd);
HBR_SIP_API int sip_proxy_remove_field(int handle, const char* name);
HBR_SIP_API int sip_proxy_send(int handle, const char* dest);
HBR_SIP_API int sip_proxy_send_ex(int handle, const char* dest, int release);
HBR_SIP_API int sip_proxy_dir_ans(int handle, int code, const char* reason);
HBR_SIP_API int sp_send_keep_alives(const char* addr, const char* bytes, int length);

/* Kept for callers of older versions: no effect */
HBR_SIP_API int add_p_asserted_identity(void);
HBR_SIP_API int add_service_route(void);

#endif
