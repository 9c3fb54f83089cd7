// The media side of named conference rooms on a SIP line: a room's session, this line's channel
// in it, recorders and players of the room or of one member's channel. The room registry
// (ConfRooms.h) keeps the handles; the line only makes and ends them on its behalf. A recorder
// or player whose start fails is destroyed at once, so none is left that nobody holds.
#include "SipCall.h"

#include "FileName.h"
#include "SipLineIo.h"

// Gives 1 and the session as an int handle, or -1 with session left as it was. isSipConf is set to
// 1 even then; it is the mark that JoinConfRoom, ExitConfRoom and CloseConfRoom ask for before
// they touch a session.
int TagSipCall::CreateConfRoom(int& isSipConf, int& session) {
    isSipConf = 1;
    void* s = nullptr;
    const int r = io_.SessionCreate(s);
    if (r != 0 || !s) {
        LogF("CreateConfRoom Err: ms_session_create(sess=%d): %d", MediaHandleInt(s), r);
        return -1;
    }
    session = MediaHandleInt(s);
    return 1;
}

// Answers -100 for a room that is not a SIP one and -200 when the wait for this line's media
// fails. The wait has to come before media_ is handed to the session. With listen set the channel
// goes in through SessionListen, otherwise through SessionAdd.
int TagSipCall::JoinConfRoom(int session, int isSipConf, int listen) {
    if (isSipConf == 0) return -100;
    if (!WaitMediaOk(*this, this)) return -200;
    return listen ? io_.SessionListen(MediaHandle(session), media_) : io_.SessionAdd(MediaHandle(session), media_);
}

// Takes only this line's channel out; the session itself lasts until CloseConfRoom destroys it.
int TagSipCall::ExitConfRoom(int session, int isSipConf) {
    if (isSipConf == 0) return -1;
    return io_.SessionRemove(MediaHandle(session), media_);
}

int TagSipCall::CloseConfRoom(int session, int isSipConf) {
    if (isSipConf == 0) return -1;
    return io_.SessionDestroy(MediaHandle(session));
}

int TagSipCall::RecConfRoom(int session, int, const std::string& file, int& recorder) {
    // Cleared first, so each failing return leaves the caller with 0, which StopRecConfRoom
    // refuses.
    recorder = 0;
    if (session == 0) return -1;
    void* rec = nullptr;
    const int c = io_.RecCreate(rec, plat::ResolvePath(file));
    if (c != 0 || !rec) {
        LogF("RecConfRoom(%s) Error : %d", file.c_str(), c);
        return -2;
    }
    // Mode 2 goes with a session handle as the target; SipRecCh passes 1 with a channel handle.
    // Mode and kind of handle have to be changed together.
    const int r = io_.RecStart(rec, 2, MediaHandle(session));
    LogF("RecConfRoom(mSession=%d, mhRecording=%d, %s) : %d", session, MediaHandleInt(rec), file.c_str(), r);
    // Only a negative result is a failure. The handle is given out after this test, so the caller
    // never gets one that was destroyed here.
    if (r < 0) {
        io_.RecDestroy(rec);
        return r;
    }
    recorder = MediaHandleInt(rec);
    return r;
}

int TagSipCall::StopRecConfRoom(int, int, int recorder) {
    if (recorder == 0) return -1;
    // The stop runs as an argument of LogF: taking out the log line would take out the stop as
    // well. It has to come before RecDestroy, after which the handle is no longer valid; its
    // result is only logged, and the destroy's result is returned.
    LogF("StopRecConfRoom: ms_recording_stop(mhRecording=%d)=%d", recorder, io_.RecStop(MediaHandle(recorder)));
    const int d = io_.RecDestroy(MediaHandle(recorder));
    LogF("StopRecConfRoom: ms_recording_destory(mhRecording=%d)=%d", recorder, d);
    return d;
}

// Records one member's channel along the same path as RecConfRoom, but a recorder that cannot be
// made gives -1 here, not -2.
int TagSipCall::SipRecCh(int channel, const std::string& file, int& recorder) {
    recorder = 0;
    void* rec = nullptr;
    const int c = io_.RecCreate(rec, plat::ResolvePath(file));
    LogF("SipRecCh(%s) : ret=%d, recHd=%d", file.c_str(), c, MediaHandleInt(rec));
    if (c != 0 || !rec) return -1;
    const int r = io_.RecStart(rec, 1, MediaHandle(channel));
    LogF("SipRecCh(mCh=%d, recHd=%d, %s) : %d", channel, MediaHandleInt(rec), file.c_str(), r);
    if (r < 0) {
        io_.RecDestroy(rec);
        return r;
    }
    recorder = MediaHandleInt(rec);
    return r;
}

// Ends a recorder started by SipRecCh; as in StopRecConfRoom, the stop call sits inside the log
// line.
int TagSipCall::StopSipRecCh(int recorder) {
    if (recorder == 0) return -1;
    LogF("StopSipRecCh::ms_recording_stop(recHd=%d)=%d", recorder, io_.RecStop(MediaHandle(recorder)));
    const int d = io_.RecDestroy(MediaHandle(recorder));
    LogF("StopSipRecCh:ms_recording_destory(recHd=%d)=%d", recorder, d);
    return d;
}

// The counterpart of RecConfRoom for playing a file into the room: -1 without a session, -2
// without a player, otherwise the result of the start, with player set only when that is not
// negative.
int TagSipCall::PlayConfRoom(int session, int, const std::string& file, int& player) {
    player = 0;
    if (session == 0) return -1;
    void* p = nullptr;
    const int c = io_.PlayCreate(p, plat::ResolvePath(file));
    if (c != 0 || !p) {
        LogF("PlayConfRoom(%s) Error : %d", file.c_str(), c);
        return -2;
    }
    const int r = io_.PlayStart(p, 2, MediaHandle(session));
    LogF("PlayConfRoom(mSession=%d, mhPlaying=%d, %s) : %d", session, MediaHandleInt(p), file.c_str(), r);
    if (r < 0) {
        io_.PlayDestroy(p);
        return r;
    }
    player = MediaHandleInt(p);
    return r;
}

// Gives -1 without a player, otherwise the end mark. The mark starts at 0, so a query that does
// not set it reads as still playing.
int TagSipCall::IsPlayConfRoomEnd(int, int, int player) {
    if (player == 0) return -1;
    int end = 0;
    io_.PlayIsEnd(MediaHandle(player), end);
    return end;
}

// A player needs this call even after IsPlayConfRoomEnd reports the end, since that query does not
// destroy it.
int TagSipCall::StopPlayConfRoom(int, int, int player) {
    if (player == 0) return -1;
    LogF("StopPlayConfRoom: ms_playing_stop(playHd=%d)=%d", player, io_.PlayStop(MediaHandle(player)));
    const int d = io_.PlayDestroy(MediaHandle(player));
    LogF("StopPlayConfRoom: ms_playing_destory(playHd=%d)=%d", player, d);
    return d;
}
