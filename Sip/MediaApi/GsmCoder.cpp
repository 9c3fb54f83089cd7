#include "GsmCoder.h"

#include "EngineLog.h"

#include <cstring>
#include <gsm.h>

TagGsmCoder::TagGsmCoder() : TagBaseCoder(kPtGsm, 33, 160) {
    enc_ = gsm_create();
    dec_ = gsm_create();
    if (!enc_ || !dec_) MediaLog("GSM", "gsm_create() Err");
}

TagGsmCoder::~TagGsmCoder() {
    if (enc_) gsm_destroy(static_cast<gsm>(enc_));
    if (dec_) gsm_destroy(static_cast<gsm>(dec_));
}

int TagGsmCoder::Encode(const short* samples, int count, unsigned char* out) {
    if (count < 160 || !enc_) return 0;
    gsm_signal in[160];
    memcpy(in, samples, sizeof in);
    gsm_encode(static_cast<gsm>(enc_), in, out);
    return 33;
}

int TagGsmCoder::FrameLength(const unsigned char*, int remaining) const { return remaining >= 33 ? 33 : 0; }

int TagGsmCoder::DecodeFrame(const unsigned char* payload, int length, short* out) {
    if (length != 33 || !dec_) return 0;
    gsm_byte frame[33];
    memcpy(frame, payload, sizeof frame);
    if (gsm_decode(static_cast<gsm>(dec_), frame, out) != 0) return 0;
    return 160;
}
