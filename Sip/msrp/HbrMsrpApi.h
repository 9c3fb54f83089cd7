/* Public interface of libHbrMsrpApi.so: whole files sent and received over MSRP (TCP), agreed
 * by an SDP offer and answer that the caller carries in its own signalling.
 *
 * Sessions are positive integer handles (0 = none). Every text the library hands out is copied
 * into a caller buffer of the given capacity (bytes, the terminating NUL included); when a text
 * does not fit, the call fails and nothing is started. A null buffer with capacity 0 is skipped.
 *
 * Session states (HbrMsrpFileCheck, HbrMsrpFileRecvStart): 0 prepared, 1 running (also after a
 * stop by HbrMsrpFileEnd), 2 done, -1 stopped before the transfer started, -2 no connection,
 * -3 the file could not be opened or created. -100: the library is not started, or the handle
 * is not one of its sessions. */
#pragma once

#ifdef __cplusplus
#define HBR_MSRP_API extern "C" __attribute__((visibility("default")))
#else
#define HBR_MSRP_API __attribute__((visibility("default")))
#endif

/* Starts the library: passive 1 = sessions wait for the peer to connect, 0 = they connect to the
 * peer. port: where the library listens for peers, on localIp only (any local address when it is
 * 0.0.0.0); a taken port moves the listener up, at most 99 ports. Port 0: no fixed port and no
 * listener at start: sessions connect to their peer and the SDP names port 9, until a session
 * must wait for its peer (HbrMsrpFileRecv with passive 1), which opens a listener on a free port
 * of localIp. Outgoing connections leave from localIp. Received files go to
 * saveDir; workers below 2 start 2. A second call changes nothing. Always 0. */
HBR_MSRP_API int HbrMsrpInit(int passive, const char* localIp, int port, const char* saveDir,
                             int workers);

/* Ends every remaining session (their threads joined), stops the library. */
HBR_MSRP_API void HbrMsrpClose(void);

/* Offers a file: fileName is in (name to announce, empty = the file's own) and out (the name
 * announced). The send thread starts at once and waits for the answer (HbrMsrpProcAnswer).
 * Returns the session, 0 when not started, the file is missing, empty or above 2 GB - 1, or an
 * output does not fit. */
HBR_MSRP_API int HbrMsrpFileSend(const char* path, char* fileName, int fileNameCap,
                                 char* transferIdOut, int transferIdCap, int* fileSizeOut,
                                 char* sdpOfferOut, int sdpOfferCap);

/* Accepts an offer: passive non-zero makes the session wait for the peer, else the library's
 * default holds; nameById saves the file under the transfer id. The save path is the save folder
 * plus the offered name's last component, made unique with "(n)"; the file is created empty at
 * once (never over an existing one), so two receives of one name get two files, and it is
 * removed again when the session ends before any byte could arrive. Returns the session (its
 * thread starts with HbrMsrpFileRecvStart), 0 when not started, the offer names no safe file,
 * announces a size above 2 GB - 1, holds control bytes in its transfer id, name, type or path,
 * or an output does not fit. */
HBR_MSRP_API int HbrMsrpFileRecv(int passive, const char* sdpOffer, int nameById,
                                 char* savePathOut, int savePathCap, char* fileNameOut,
                                 int fileNameCap, char* transferIdOut, int transferIdCap,
                                 int* fileSizeOut, char* sdpAnswerOut, int sdpAnswerCap);

/* Starts receiving; a non-empty saveName replaces the save path as given (that file is
 * replaced). Returns the state. */
HBR_MSRP_API int HbrMsrpFileRecvStart(int session, const char* saveName);

/* Applies a peer's answer to the send session of its file-transfer-id: 0 applied, 1 no match,
 * not started, or the answer's path holds control bytes (bytes below 0x20, 0x7F). */
HBR_MSRP_API int HbrMsrpProcAnswer(const char* sdpAnswer);

/* Progress: bytes sent or written so far and the file size; returns the state. */
HBR_MSRP_API int HbrMsrpFileCheck(int session, int* bytesDone, int* fileSize);

/* Stops the session, waits for its thread and frees it: 0, or -100. */
HBR_MSRP_API int HbrMsrpFileEnd(int session);

/* Accepted connections that no AUTH has bound to a session yet: at most maxUnbound are kept
 * (default 1024; more are closed at once) and each is closed unboundTimeoutMs after its accept
 * (default 20000) unless an AUTH bound it; both are logged. 0 or less = the default. Holds for
 * later starts and for the running library. */
HBR_MSRP_API void HbrMsrpSetLimits(int maxUnbound, int unboundTimeoutMs);

/* The folder of the daily log YYYY-MM-DDMsrpLog.txt (not created by the library); null or empty
 * = "log" under the current folder. */
HBR_MSRP_API void HbrMsrpSetLogDir(const char* dir);

/* Files of the daily log kept besides the one being written (earlier days, and parts of a day
 * that reached the log's cap); the oldest go first. Limited to 0..1000; default 5. Returns the
 * count in effect. */
HBR_MSRP_API int HbrMsrpSetLogKeepFiles(int count);
