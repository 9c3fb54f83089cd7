#include "DtmfEvents.h"

namespace media {

int DtmfEventCode(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') return 10;
    if (c == '#') return 11;
    if (c >= 'A' && c <= 'D') return 12 + (c - 'A');
    return -1;
}

char DtmfEventChar(int code) {
    static constexpr char kChars[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', '*', '#', 'A', 'B', 'C', 'D'};
    return (code >= 0 && code < 16) ? kChars[code] : '\0';
}

int UncodeDtmf(const uint8_t* payload, int length, std::string& out) {
    if (length > 199) length = 199;
    int added = 0;
    for (int i = 0; i < length; i += 4) {
        const char c = DtmfEventChar(payload[i]);
        if (c == '\0') continue;
        out.push_back(c);
        ++added;
    }
    return added;
}

void MakeEventPayload(int code, bool end, int volume, uint16_t duration, uint8_t out[4]) {
    out[0] = uint8_t(code);
    out[1] = uint8_t((end ? 0x80 : 0) | (volume & 0x3F));
    out[2] = uint8_t(duration >> 8);
    out[3] = uint8_t(duration);
}

int SendDtmfDigit(DtmfSendPort& port, char c, int eventPayloadType) {
    const int code = DtmfEventCode(c);
    if (code < 0) return kDtmfNotDigit;
    // Without a telephone-event payload type the schedule runs (the audio is muted for the
    // digit's time) but no event can be sent.
    const bool send = eventPayloadType >= 1;
    // Events share one timestamp; only the static audio types would move it per packet.
    const uint32_t advance = (eventPayloadType == 0 || eventPayloadType == 8) ? 160 : 0;
    port.SetDigitSending(true);
    port.WaitMs(20);
    port.AdvanceTimestamp(320);
    for (int i = 1; i <= 6; ++i) {
        port.WaitMs(20);
        uint8_t payload[4];
        MakeEventPayload(code, i == 6, 10, uint16_t(160 * i), payload);
        if (send) port.SendEvent(payload, 4, eventPayloadType, advance);
    }
    port.WaitMs(20);
    port.AdvanceTimestamp(1120);
    port.SetDigitSending(false);
    return 0;
}

int SendDtmfDigits(DtmfSendPort& port, const char* digits, int len, int eventPayloadType) {
    for (int i = 0; i < len; ++i) {
        if (i > 0) port.WaitMs(40);
        SendDtmfDigit(port, digits[i], eventPayloadType);
    }
    return 0;
}

}  // namespace media
