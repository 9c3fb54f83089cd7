#include "Session.h"

#include "EngineLog.h"
#include "RSBase.h"

#include <algorithm>

namespace {

// A stream with an owner channel and another stream of that same channel.
bool OneOwner(const TagRSBase* joining, const TagRSBase* other) {
    return joining->owner != nullptr && joining->owner == other->owner;
}

}  // namespace

TagSession::TagSession() { MediaLog("TagSession::TagSession", "CreateSession=%p", (void*)this); }

TagSession::~TagSession() {
    MediaLog("TagSession::~TagSession", "delete Session=%p", (void*)this);
    std::lock_guard<std::mutex> g(lock_);
    for (TagRSBase* s : streams_) {
        if (!s->producer) s->ClearSources();
    }
}

int TagSession::AddRS(TagRSBase* stream) {
    if (!stream) return 0;
    int tocount = 0, fromcount = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (TagRSBase* m : streams_) {
            if (m == stream || OneOwner(stream, m)) continue;
            if (stream->producer && !m->producer) {
                m->AddSource(stream);
                ++tocount;
            } else if (!stream->producer && m->producer) {
                stream->AddSource(m);
                ++fromcount;
            }
        }
        streams_.push_back(stream);
    }
    MediaLog("TagSession::AddRS", "Session=%p, AddRS=%p, isRecv=%d, tocount=%d, fromcount=%d", (void*)this,
             (void*)stream, stream->producer ? 1 : 0, tocount, fromcount);
    return 0;
}

int TagSession::RemoveRS(TagRSBase* stream) {
    if (!stream) return 0;
    std::lock_guard<std::mutex> g(lock_);
    if (stream->producer) {
        for (TagRSBase* m : streams_) {
            if (!m->producer) m->RemoveSource(stream);
        }
    } else {
        stream->ClearSources();
    }
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
    return 0;
}

bool TagSession::HasChannel(TagChannel* channel) {
    std::lock_guard<std::mutex> g(lock_);
    return std::find(channels_.begin(), channels_.end(), channel) != channels_.end();
}

int TagSession::ChannelCount() {
    std::lock_guard<std::mutex> g(lock_);
    return int(channels_.size());
}

int TagSession::Add(TagChannel* channel, TagRSBase* send, TagRSBase* recv, bool listenOnly) {
    MediaLog("TagSession::Add()", "Session=%p, Add Chn=%p", (void*)this, (void*)channel);
    if (HasChannel(channel)) return 0;
    AddRS(send);
    if (!listenOnly) AddRS(recv);
    std::lock_guard<std::mutex> g(lock_);
    channels_.push_back(channel);
    return 0;
}

int TagSession::Remove(TagChannel* channel, TagRSBase* send, TagRSBase* recv) {
    if (!HasChannel(channel)) return 0;
    RemoveRS(send);
    RemoveRS(recv);
    {
        std::lock_guard<std::mutex> g(lock_);
        channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
    }
    MediaLog("TagSession::Remove()", "Session=%p, Remove Chn=%p", (void*)this, (void*)channel);
    return 0;
}
