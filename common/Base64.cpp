#include "Base64.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;  // anything else, '=' included, stands for 0
}
}  // namespace

int Base64Encode(char* out, const unsigned char* bytes, int count) {
    int o = 0;
    for (int i = 0; i < count; i += 3) {
        unsigned v = unsigned(bytes[i]) << 16;
        if (i + 1 < count) v |= unsigned(bytes[i + 1]) << 8;
        if (i + 2 < count) v |= bytes[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < count ? kAlphabet[v & 63] : '=';
    }
    out[o] = 0;
    return o;
}

int Base64Decode(unsigned char* out, const char* text, int length) {
    if (length < 0 || length % 4 != 0) return -1;
    int o = 0;
    for (int i = 0; i < length; i += 4) {
        unsigned v = (unsigned(Value(text[i])) << 18) | (unsigned(Value(text[i + 1])) << 12) |
                     (unsigned(Value(text[i + 2])) << 6) | unsigned(Value(text[i + 3]));
        out[o++] = static_cast<unsigned char>(v >> 16);
        out[o++] = static_cast<unsigned char>(v >> 8);
        out[o++] = static_cast<unsigned char>(v);
    }
    int pad = 0;
    if (length >= 1 && text[length - 1] == '=') ++pad;
    if (length >= 2 && text[length - 2] == '=') ++pad;
    // The bytes that stand for padding are 0 even when the text before the '=' has stray bits.
    for (int i = 1; i <= pad; ++i) out[o - i] = 0;
    return o - pad;
}
