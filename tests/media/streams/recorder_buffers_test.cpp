#include "RecorderBuffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace media;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(int index, int n = 160) {
    Bytes f(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) f[size_t(i)] = uint8_t(index * 31 + i);
    return f;
}

}  // namespace

TEST(RecorderBuffers, SixtySecondsWrittenInOrder) {
    auto rb = std::make_unique<RecorderBuffers>();
    Bytes file, expect;
    auto write = [&](const uint8_t* p, int n) { file.insert(file.end(), p, p + n); };
    for (int i = 0; i < 3000; ++i) {  // 60 s of 20 ms A-law frames
        const Bytes f = Frame(i);
        ASSERT_TRUE(rb->Append(f.data(), int(f.size())));
        expect.insert(expect.end(), f.begin(), f.end());
        if (i % 25 == 24) rb->WriteOneFull(write);  // the buffer thread, every 500 ms
    }
    rb->WriteRest(write);
    EXPECT_EQ(rb->Total(), 480000u);
    EXPECT_EQ(rb->Dropped(), 0u);
    EXPECT_EQ(file, expect);
}

TEST(RecorderBuffers, NoFreeBufferDropsAndCountsWithoutOverwriting) {
    auto rb = std::make_unique<RecorderBuffers>();
    Bytes file, expect;
    auto write = [&](const uint8_t* p, int n) { file.insert(file.end(), p, p + n); };
    EXPECT_EQ(rb->WriteOneFull(write), 0);  // nothing full yet
    int i = 0;
    // 200 frames fill both buffers; the writer has not run, so frame 201 finds none free.
    for (; i < 200; ++i) {
        const Bytes f = Frame(i);
        ASSERT_TRUE(rb->Append(f.data(), 160));
        expect.insert(expect.end(), f.begin(), f.end());
    }
    EXPECT_EQ(rb->StateOf(0), RecorderBuffers::kFull);
    for (int k = 0; k < 5; ++k, ++i) {
        const Bytes f = Frame(i);
        EXPECT_FALSE(rb->Append(f.data(), 160));
    }
    EXPECT_EQ(rb->Dropped(), 5u);
    EXPECT_EQ(rb->Total(), 32000u);
    // The writer empties buffer 0; recording goes on into it.
    EXPECT_EQ(rb->WriteOneFull(write), 1);
    EXPECT_EQ(rb->WriteOneFull(write), 0);
    const Bytes f = Frame(i);
    EXPECT_TRUE(rb->Append(f.data(), 160));
    expect.insert(expect.end(), f.begin(), f.end());
    rb->WriteRest(write);
    EXPECT_EQ(file, expect);  // the dropped frames are missing, nothing else is
    EXPECT_EQ(rb->Total(), uint32_t(expect.size()));
}

TEST(RecorderBuffers, OversizedAndEmptyAppends) {
    auto rb = std::make_unique<RecorderBuffers>();
    Bytes big(RecorderBuffers::kBytes + 1);
    EXPECT_FALSE(rb->Append(big.data(), int(big.size())));
    EXPECT_TRUE(rb->Append(big.data(), 0));
    EXPECT_EQ(rb->Total(), 0u);
    EXPECT_EQ(rb->Dropped(), 1u);
}

TEST(RecorderBuffers, FillerAndWriterThreads) {
    auto rb = std::make_unique<RecorderBuffers>();
    Bytes file;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        auto write = [&](const uint8_t* p, int n) { file.insert(file.end(), p, p + n); };
        while (!stop.load()) {
            rb->WriteOneFull(write);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    Bytes expect;
    for (int i = 0; i < 5000; ++i) {
        const Bytes f = Frame(i, 240);
        if (rb->Append(f.data(), 240)) expect.insert(expect.end(), f.begin(), f.end());
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = true;
    writer.join();
    rb->WriteRest([&](const uint8_t* p, int n) { file.insert(file.end(), p, p + n); });
    EXPECT_EQ(file, expect);
    EXPECT_EQ(rb->Total(), uint32_t(expect.size()));
}
