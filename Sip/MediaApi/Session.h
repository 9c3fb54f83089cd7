// A session joins channels so that they hear each other: when a stream joins, every consumer
// of the session takes every producer of the session as a source (never a stream of the same
// channel). Players and recorders may join too; a listen-only channel joins with its send
// stream only, so it hears the session without being heard.
#pragma once
#include <mutex>
#include <vector>

class TagChannel;
class TagRSBase;

class TagSession {
public:
    TagSession();
    ~TagSession();
    TagSession(const TagSession&) = delete;
    TagSession& operator=(const TagSession&) = delete;

    // The channel's streams (either may be null before the channel's first start).
    int Add(TagChannel* channel, TagRSBase* send, TagRSBase* recv, bool listenOnly);
    int Remove(TagChannel* channel, TagRSBase* send, TagRSBase* recv);
    int AddRS(TagRSBase* stream);
    int RemoveRS(TagRSBase* stream);

    bool HasChannel(TagChannel* channel);
    int ChannelCount();

private:
    std::mutex lock_;
    std::vector<TagChannel*> channels_;
    std::vector<TagRSBase*> streams_;
};
