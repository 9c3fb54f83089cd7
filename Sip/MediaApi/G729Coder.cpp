#include "G729Coder.h"

#include "EngineLog.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <cstring>

TagG729Coder::TagG729Coder() : TagBaseCoder(kPtG729, 20, 160) {
    enc_ = initBcg729EncoderChannel(0);
    dec_ = initBcg729DecoderChannel();
    if (!enc_ || !dec_) MediaLog("G729", "codec channel Err, enc=%p, dec=%p", (void*)enc_, (void*)dec_);
}

TagG729Coder::~TagG729Coder() {
    if (enc_) closeBcg729EncoderChannel(enc_);
    if (dec_) closeBcg729DecoderChannel(dec_);
}

int TagG729Coder::Encode(const short* samples, int count, unsigned char* out) {
    const int frames = count / 80;
    if (frames <= 0 || !enc_) return 0;
    int total = 0;
    for (int f = 0; f < frames; ++f) {
        uint8_t len = 0;
        bcg729Encoder(enc_, samples + f * 80, out + total, &len);
        total += len;
    }
    return total;
}

int TagG729Coder::FrameLength(const unsigned char*, int remaining) const {
    if (remaining >= 10) return 10;
    return remaining == 2 ? 2 : 0;  // a silence description ends the payload
}

int TagG729Coder::DecodeFrame(const unsigned char* frame, int length, short* out) {
    if (!dec_) {
        memset(out, 0, 80 * sizeof(short));
        return 80;
    }
    const bool sid = length == 2;
    bcg729Decoder(dec_, frame, uint8_t(length), 0, sid ? 1 : 0, 0, out);
    return 80;
}
