#include "Channel.h"
#include "ChnStreams.h"
#include "MedialDriver.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct HolderProbe : TagChannelHolder {
    std::vector<TagChannel*> forgotten;
    void ForgetChannel(TagChannel* ch) override { forgotten.push_back(ch); }
};

// A channel that ends lets go of everything wired to it: consumers that took its received
// audio (recorders), producers that fed its send stream (players), and the holders (sessions).
TEST(Channel, EndDetachesEverythingWiredToIt) {
    ASSERT_EQ(DriverInit(false), 0);
    HolderProbe holder;
    Driver()->AddHolder(&holder);
    void* h = nullptr;
    ASSERT_EQ(Driver()->CreateChannel(true, &h), 0);
    auto* ch = dynamic_cast<TagExtenChannel*>(Driver()->FindChannel(h));
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(ch->Start(), 0);
    TagChnSend recorder(nullptr);
    TagChnRecv player(nullptr);
    recorder.AddSource(ch->RecvStream());
    ch->SendStream()->AddSource(&player);

    ch->End();
    EXPECT_EQ(recorder.SourceCount(), 0);
    EXPECT_EQ(ch->SendStream()->SourceCount(), 0);
    ASSERT_EQ(holder.forgotten.size(), 1u);
    EXPECT_EQ(holder.forgotten[0], ch);
    EXPECT_EQ(ch->RecvStream()->worker.load(), nullptr);
    EXPECT_FALSE(ch->SendStream()->running.load());
    Driver()->RemoveHolder(&holder);
    DriverExit();
}

// What is pushed into an external channel comes out of a consumer that takes it, and the
// application reads the mixed output of the channel's own send stream exactly or not at all.
TEST(Channel, ExternalChannelMovesAudioThroughTicks) {
    ASSERT_EQ(DriverInit(false), 0);
    void* ha = nullptr;
    void* hb = nullptr;
    Driver()->CreateChannel(true, &ha);
    Driver()->CreateChannel(true, &hb);
    auto* a = dynamic_cast<TagExtenChannel*>(Driver()->FindChannel(ha));
    auto* b = dynamic_cast<TagExtenChannel*>(Driver()->FindChannel(hb));
    a->Start();
    b->Start();
    b->SendStream()->AddSource(a->RecvStream());  // b hears a
    unsigned char in[320];
    for (int i = 0; i < 320; ++i) in[i] = uint8_t(i * 3);
    ASSERT_EQ(a->PushData(in, 320), 0);
    ASSERT_EQ(a->PushData(in, 320), 0);  // a cushion behind the first 320
    // Four periods, each ticked here on every worker with streams in turn: what the workers'
    // wakes do, in an order a loaded machine cannot change.
    TagThreadCtrl& ctrl = Driver()->Ctrl();
    for (int t = 0; t < 4; ++t)
        for (int w = 0; w < ctrl.WorkerCount(); ++w)
            if (ctrl.Worker(w)->Count() > 0) ctrl.Worker(w)->TickAll();
    unsigned char out[320];
    int len = 321;
    b->GetData(out, &len);
    EXPECT_EQ(len, 0);  // only 320 wait
    len = 320;
    b->GetData(out, &len);
    ASSERT_EQ(len, 320);
    EXPECT_EQ(memcmp(in, out, 320), 0);  // one source of the same codec: bytes unchanged
    DriverExit();
}

}  // namespace
