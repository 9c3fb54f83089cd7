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

int TagG729Coder::Decode(const unsigned char* payload, int length, short* out) {
    if (length > kMaxPayload) return 0;
    const int frames = length / 10;
    if (frames <= 0) return 0;
    for (int f = 0; f < frames; ++f) {
        if (dec_)
            bcg729Decoder(dec_, payload + f * 10, 10, 0, 0, 0, out + f * 80);
        else
            memset(out + f * 80, 0, 80 * sizeof(short));
    }
    return frames * 80;
}
