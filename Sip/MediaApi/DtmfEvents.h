// Keypad digits as RFC 2833 telephone events: the event codes, decoding of received payloads
// and the packet sequence that sends one digit.
#pragma once
#include <cstdint>
#include <string>

namespace media {

// '0'..'9' -> 0..9, '*' -> 10, '#' -> 11, 'A'..'D' -> 12..15; -1 for anything else.
int DtmfEventCode(char c);
// The inverse; '\0' for codes outside 0..15.
char DtmfEventChar(int code);

// Decodes one received payload (at most its first 199 bytes): the first byte of every 4-byte
// block is an event code; codes 0..15 become characters appended to `out`, others are skipped.
// Returns the number of characters added.
int UncodeDtmf(const uint8_t* payload, int length, std::string& out);

// The 4 payload bytes of one event packet.
void MakeEventPayload(int code, bool end, int volume, uint16_t duration, uint8_t out[4]);

// What sending digits needs of a channel's RTP session.
class DtmfSendPort {
public:
    virtual ~DtmfSendPort() = default;
    // Raised while a digit is sent; the channel's send stream drops its audio meanwhile.
    virtual void SetDigitSending(bool on) = 0;
    virtual void WaitMs(int ms) = 0;
    // Moves the session's timestamp on without sending.
    virtual void AdvanceTimestamp(uint32_t units) = 0;
    // Sends one packet (marker 0); counts it as sent.
    virtual void SendEvent(const uint8_t* payload, int len, int payloadType, uint32_t tsAdvance) = 0;
};

constexpr int kDtmfNotDigit = -1;

// One digit: 20 ms, timestamp +320, six packets 20 ms apart with durations 160..960 (only the
// last with the end bit, volume 10, all with the same timestamp), 20 ms, timestamp +1120.
// With an event payload type below 1 (the channel detects digits in the audio) the same
// schedule runs without packets. 0, or kDtmfNotDigit (nothing done).
int SendDtmfDigit(DtmfSendPort& port, char c, int eventPayloadType);

// Each character after a 40 ms wait (not before the first); non-digits are skipped but keep
// their wait. 0.
int SendDtmfDigits(DtmfSendPort& port, const char* digits, int len, int eventPayloadType);

}  // namespace media
