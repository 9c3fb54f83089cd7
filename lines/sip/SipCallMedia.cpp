// Keys, play and record of a SIP line: digits from SIP INFO and the media channel into the
// line's key buffer, players and recorders of the media engine on the line's channel (or its
// session while linked).
#include "SipCall.h"

#include "Clock.h"
#include "EngineHost.h"
#include "FileName.h"
#include "LineKeys.h"
#include "SipLineIo.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <strings.h>

// ---------------------------------------------------------------- keys

void TagSipCall::ReadKeys() {
    size_t dropped = AppendKeys(keys, io_.TakeInfoDigits(SipChannel()), false);
    if (media_) {
        const std::string got = io_.TakeMediaDigits(media_);
        if (!got.empty()) {
            LogF("Keys Buf=%s", got.c_str());
            dropped += AppendKeys(keys, got, true);
        }
    }
    if (dropped) LogF("key buffer full: %zu keys dropped", dropped);
    if (keys.size() != static_cast<size_t>(keyCount)) Host().ShowLineKeys(LineNo(), keys);
    keyCount = static_cast<int>(keys.size());
}

void TagSipCall::ClearKeys() {
    if (!keys.empty()) Host().ShowLineKeys(LineNo(), "");
    keyCount = 0;
    keys.clear();
    if (media_) io_.TakeMediaDigits(media_);
}

int TagSipCall::KeysLen() {
    ReadKeys();
    PollState();
    keyCount = static_cast<int>(keys.size());
    return keyCount;
}

int TagSipCall::SetKeys(const std::string& digits) {
    const int r = io_.DtmfDial(media_, digits);
    LogF("SetKeys(%s) : %d", digits.c_str(), r);
    return r;
}

int TagSipCall::GetKeys(std::string& out, int maxLen, int maxSeconds, int term) {
    const int64_t start = plat::NowMs();
    int64_t lastChange = start;
    size_t seen = keys.size();
    for (;;) {
        // Marked before the looks, so that a stop or a hang-up during them ends the wait at once.
        const uint64_t mark = WakeMark();
        if (IsStopped()) break;
        if (!PollState()) {
            out.clear();
            return -2;
        }
        ReadKeys();
        const int n = TakeCollectedKeys(keys, out, maxLen, static_cast<char>(term));
        if (n >= 0) {
            keyCount = static_cast<int>(keys.size());
            return n;
        }
        const bool grew = keys.size() > seen;
        seen = keys.size();
        if (grew) {
            Sleep(35);
            lastChange = plat::NowMs();
        }
        const int64_t now = plat::NowMs();
        // The time-outs pass once now is beyond these.
        const int64_t keyEnd = lastChange + int64_t(keyTime) * 1000;
        const int64_t maxEnd = start + int64_t(maxSeconds) * 1000;
        if ((keyTime > 0 && now > keyEnd) || (maxSeconds > 0 && now > maxEnd)) {
            out = keys;
            ClearKeys();
            LogF("GetKeys() timeout, keyTime=%d:%d; maxTime=%d:%d", keyTime, maxSeconds,
                 static_cast<int>((now - lastChange) / 1000), static_cast<int>((now - start) / 1000));
            return -1;
        }
        if (!grew) {
            // Keys and the call's changes are announced; the time-outs are woken for.
            int64_t ms = LookMs(70);
            if (keyTime > 0) ms = std::min(ms, keyEnd + 1 - now);
            if (maxSeconds > 0) ms = std::min(ms, maxEnd + 1 - now);
            WaitWake(mark, static_cast<int>(std::max<int64_t>(ms, 1)));
        }
    }
    return 0;
}

// ---------------------------------------------------------------- play

int TagSipCall::StartPlayFile(const std::string& file) {
    void* p = nullptr;
    const std::string path = plat::ResolvePath(file);
    const int r = io_.PlayCreate(p, path);
    if (r != 0 || !p) {
        // The reason, with the path as it was looked for (from the program folder).
        std::error_code ec;
        const std::filesystem::path where = std::filesystem::absolute(path, ec);
        const char* why = !std::filesystem::exists(path, ec) ? "file not found"
                          : std::filesystem::is_directory(path, ec) ? "a folder, not a sound file"
                                                                     : "not a playable sound file";
        LogF("StartPlayFile(%s) Error : %s: %s", plat::ForwardSlashes(file).c_str(), why,
             (ec ? path : where.string()).c_str());
        loopPlaying = false;
        return r != 0 ? r : -1;
    }
    LogF("StartPlayFile(%s): ret=%d, mhPlaying=%p", plat::ForwardSlashes(file).c_str(), r, p);
    int s;
    if (session_) {
        s = io_.PlayStart(p, 2, session_);
        LogF("ms_playing_start(hd=%p, session=%p): %d", p, session_, s);
    } else {
        s = io_.PlayStart(p, 1, media_);
        LogF("ms_playing_start(hd=%p, mChannel=%d): %d", p, mChannel, s);
    }
    // A player that did not start (the call's media is gone) is not kept.
    if (s != 0) LogF("ms_playing_destory(mhPlaying=%p)=%d", p, io_.PlayDestroy(p));
    else player_ = p;
    return s;
}

int TagSipCall::CheckPlayEnd() {
    if (!player_) return -1;
    int end = 0;
    io_.PlayIsEnd(player_, end);
    if (end == 0) return 0;
    LogF("ms_playing_destory(mhPlaying=%p)=%d", player_, io_.PlayDestroy(player_));
    player_ = nullptr;
    return end;
}

// With the sound-card flag a WAV file is played on the PC's sound card without waiting, as the
// base plays it; nothing is played on the call and the answer is -1 either way.
int TagSipCall::PlayOnSoundCard(const std::string& file) {
    if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".wav") == 0 &&
        std::filesystem::is_regular_file(plat::ResolvePath(file)))
        PcPlay(file, 0, 0, 0);
    return -1;
}

int TagSipCall::Play(const std::string& file, int stopOnKey, int soundCard) {
    if (soundCard) return PlayOnSoundCard(file);
    if (stopOnKey && !keys.empty()) {
        Log("isInterruptable: keys.");
        return 1;
    }
    const int s = StartPlayFile(file);
    if (s != 0) {
        LogF("StartPlayFile(%s) Error : %d", file.c_str(), s);
        return s;
    }
    int result = 0;
    for (;;) {
        const uint64_t mark = WakeMark();
        if (IsStopped()) break;
        if (!PollState()) break;
        const int e = CheckPlayEnd();
        if (e != 0) {
            Log("End Play");
            result = e;
            break;
        }
        ReadKeys();
        if (stopOnKey && !keys.empty()) {
            Log("press");
            break;
        }
        WaitWake(mark, LookMs(100));   // the player's end and keys are announced
    }
    if (player_) {
        io_.PlayStop(player_);
        LogF("ms_playing_destory(mhPlaying=%p)=%d", player_, io_.PlayDestroy(player_));
        player_ = nullptr;
    }
    return result;
}

int TagSipCall::StartLoopPlay(const std::string& file, int soundCard) {
    if (soundCard) return PlayOnSoundCard(file);
    if (player_) {
        io_.PlayStop(player_);
        io_.PlayDestroy(player_);
        player_ = nullptr;
    }
    const int r = StartPlayFile(file);
    if (r != 0) {
        loopPlaying = false;
        return r;
    }
    loopFile = file;
    loopPlaying = true;
    loopStartMs = plat::NowMs();
    loopResumeOffset = 0;
    return 0;
}

int TagSipCall::ReLoopPlay() {
    if (loopPlaying) return -1;
    if (loopFile.empty()) return -2;
    if (StartPlayFile(loopFile) != 0) return -3;
    loopStartMs = plat::NowMs();
    loopPlaying = true;
    return 0;
}

void TagSipCall::StopPlay() {
    TagLineCall::StopPlay();
    if (player_) {
        LogF("ms_playing_stop(mhPlaying=%p)=%d", player_, io_.PlayStop(player_));
        LogF("ms_playing_destory(mhPlaying=%p)=%d", player_, io_.PlayDestroy(player_));
        player_ = nullptr;
    }
    DropRecorder();
    loopPlaying = false;
}

// ---------------------------------------------------------------- record

int TagSipCall::StartRecord(const std::string& file, int seconds) {
    DropRecorder();
    recLimit_ = 0;
    // The media engine makes the file as it makes the recorder: a line with nothing to record
    // makes none, and a file already there (an earlier recording) stays as it was.
    if (!session_ && !mediaUp_) {
        Log("!isModiaOk, rec err.");
        return -2;
    }
    const std::string path = plat::ResolvePath(file);
    void* rec = nullptr;
    const int c = io_.RecCreate(rec, path);
    if (c != 0 || !rec) {
        LogF("Record(%s) Error : %d", file.c_str(), c);
        return -1;
    }
    recorder_ = rec;
    int r;
    if (session_) {
        r = io_.RecStart(rec, 2, session_);
        LogF("Record(mSession=%p, mhRecording=%p, %s) : %d", session_, rec, file.c_str(), r);
    } else {
        r = io_.RecStart(rec, 1, media_);
        LogF("Record(mChannel=%d, mhRecording=%p, %s) : %d", mChannel, rec, file.c_str(), r);
    }
    if (r != 0) {
        // No recording: the file could not be created (-10), or the target is gone; then the
        // empty file the recorder made goes with it.
        DropRecorder();
        if (r == -10) {
            LogF("Record(%s): the file cannot be created", file.c_str());
        } else {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
        return r;
    }
    recLimit_ = seconds * 8000;
    return r;
}

int TagSipCall::Record(const std::string& file, int seconds, int stopOnKey) {
    const int s = StartRecord(file, seconds);
    if (s < 0) return s;
    int result = 0;
    while (!IsStopped()) {
        if (!PollState()) {
            result = -1;
            break;
        }
        ReadKeys();
        if (stopOnKey && !keys.empty()) break;
        if (!recorder_) {
            result = 1;
            break;
        }
        int len = 0;
        io_.RecLength(recorder_, len);
        if (len > recLimit_) {
            result = len;
            break;
        }
        Sleep(100);
    }
    if (recorder_) {
        int len = 0;
        io_.RecLength(recorder_, len);
        LogF("Record End len=%d, maxLen=%d", len, recLimit_);
        Sleep(1000);
        DropRecorder();
    }
    return result;
}
