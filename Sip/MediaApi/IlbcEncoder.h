// iLBC encoder in its 30 ms mode: 240 samples of 16-bit audio at 8000 Hz into a 50-byte frame.
// Per frame: LPC analysis and split LSF quantisation, the residual's strongest 58 samples as a
// scalar-quantised start state, the other blocks coded from the decoded excitation with a
// three-stage adaptive codebook, and the bit packing of the frame. All state and working memory
// live in the object; Encode allocates nothing.
#pragma once
#include "IlbcCodebook.h"

class IlbcEncoder {
public:
    static constexpr int kFrameSamples = 240;
    static constexpr int kFrameBytes = 50;

    IlbcEncoder() { Reset(); }
    // Back to the state of a new stream.
    void Reset();
    // Encodes kFrameSamples samples from pcm into kFrameBytes bytes at out.
    void Encode(const short* pcm, unsigned char* out);
    // The first frame of a stream of silence: a valid frame for opening a stream, which also
    // leaves a decoder with a stable filter memory.
    static void SilentFrame(unsigned char* out);

private:
    static constexpr int kNSub = 6;         // 40-sample blocks of a frame
    static constexpr int kStateLen = 58;    // samples of the start state
    static constexpr int kShortLen = 22;    // the rest of the start state's two blocks
    static constexpr int kLookback = 60;    // past samples in the LPC analysis window
    static constexpr int kCoded = 4;        // 40-sample blocks coded with the codebook

    // Everything a frame carries, in the encoder's numbering.
    struct Params {
        int lsf[6];
        int start;       // 1..5: the start state lies in blocks start-1 and start
        int stateFirst;  // 1: the state opens those two blocks, 0: it closes them
        int scale;
        int state[kStateLen];
        ilbc::CbCode shortBlock;
        ilbc::CbCode blocks[kCoded];
    };

    void HighPass(const short* pcm);
    void AnalyseLpc(float lsf[2][ilbc::kOrder]);
    void QuantiseLsf(const float lsf[2][ilbc::kOrder], float lsfq[2][ilbc::kOrder]);
    void InterpolateLpc(const float lsf[2][ilbc::kOrder], const float lsfq[2][ilbc::kOrder]);
    void ComputeResidual();
    int ChooseStartBlocks() const;
    void EncodeStartState(int startPos);
    void EncodeShortBlock(int startPos);
    void EncodeForward(int& coded);
    void EncodeBackward(int& coded);
    void Pack(unsigned char* out) const;

    // Kept between frames.
    float hp_[4];
    float anaMem_[ilbc::kOrder];
    float lsfOld_[ilbc::kOrder];
    float lsfqOld_[ilbc::kOrder];
    float lpcBuf_[kLookback + kFrameSamples];
    // Working memory of one frame.
    float data_[kFrameSamples];
    float residual_[kFrameSamples];
    float decoded_[kFrameSamples];
    float syntA_[kNSub][ilbc::kOrder + 1];
    float weightA_[kNSub][ilbc::kOrder + 1];
    float mem_[ilbc::kMemLen];
    float rev_[kFrameSamples];
    float revDecoded_[kFrameSamples];
    ilbc::Codebook codebook_;
    Params p_;
};
