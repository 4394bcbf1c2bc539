// ControlResponder: answers one client's SDR-IP control messages as a
// receiver does, one reply per message, in order, to that client only.
//
// Made with the serial of the receiver the client connected to, that of
// the control port it came through (ReceiverIdentity::serialFor).
//
// Inputs:  answer(message, radio) with one whole message (MessageFramer)
//          and the radio's state in force; setStreaming() when this
//          client's stream starts or stops (or, set by the stream's rules
//          before a run is answered, cannot be had).
// Requests read back this client's own settings: its frequency and rate as
// it last set them (the radio's where it set none), whether it streams.
// Outputs: replyReady (the reply, for this client's connection);
//          tuneRequested (a frequency set on channel 00 or FF);
//          rateChosen (how a rate set is served: the radio's rate code,
//          the radio's and the client's rates);
//          runRequested (a run, 0x0018 with p2 = 02: the packet format);
//          stopRequested (0x0018 with p2 = 01).
// Values read: this client's data port (0x00C5; 0 when it named none) and
// its sample rate (0x00B8 as served; none before a set).
//
// Control message layout (multi-byte numbers least significant byte first):
//
//   offset  length  content
//   0       2       header word (base/SdrIpHeader.h): length, type
//   2       2       control item
//   4       ...     parameters; most items start with a channel byte
//
// Types from the client: 0 set, 1 request, 2 range request, 3-7 data
// items. A set's effect (tune, rate, run, stop) fires before its reply. Replies: type 0 for a set or request, 2 for a range; a set is
// answered with a copy of itself (0x00B8 with the rate actually used; a
// run that is refused, with p2 = 01: it does not stream). A
// set or request that this receiver does not have, or whose length does not
// fit its item, gets the two-byte NAK 02 00. A sample rate set is answered
// with the rate the client will get: the one it asked for, kept within the
// rates a client may have (SampleRates::serve). Data items get nothing.
// Nothing is ever sent unprompted.
#pragma once

#include "answer/ReceiverIdentity.h"
#include "base/Bytes.h"
#include "base/Output.h"
#include "base/SampleFormat.h"
#include "radio/RadioClock.h"
#include "radio/RadioState.h"
#include "radio/SampleRates.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolink {

class ControlResponder {
public:
    // Message types, as the top three header bits.
    static constexpr int kSet = 0;
    static constexpr int kRequest = 1;
    static constexpr int kRange = 2;

    // Control items.
    static constexpr std::uint16_t kName = 0x0001;
    static constexpr std::uint16_t kSerial = 0x0002;
    static constexpr std::uint16_t kInterfaceVersion = 0x0003;
    static constexpr std::uint16_t kVersions = 0x0004;
    static constexpr std::uint16_t kStatus = 0x0005;
    static constexpr std::uint16_t kProductId = 0x0009;
    static constexpr std::uint16_t kOptions = 0x000A;
    static constexpr std::uint16_t kReceiverState = 0x0018;
    static constexpr std::uint16_t kChannelSetup = 0x0019;
    static constexpr std::uint16_t kFrequency = 0x0020;
    static constexpr std::uint16_t kAdClock = 0x00B0;
    static constexpr std::uint16_t kSampleRate = 0x00B8;
    static constexpr std::uint16_t kPacketSize = 0x00C4;
    static constexpr std::uint16_t kDataAddress = 0x00C5;
    // Settings this receiver takes and keeps but that change nothing on the
    // HiQSDR: RF filter, RF gain, A/D modes, sync-in, pulse-out, IF gain.
    static constexpr std::uint16_t kKeptItems[] = {0x0030, 0x0038, 0x008A, 0x00B4, 0x00B6, 0x0044};

    // Its name, product ID and serial are ReceiverIdentity's.
    static constexpr std::uint16_t kVersionHundredths = 100; // 1.00
    // Frequency range: DC to the Nyquist frequency of the radio's clock.
    static constexpr std::uint64_t kMinFrequencyHz = 0;
    static constexpr std::uint64_t kMaxFrequencyHz = kRadioClockHz / 2;
    // Status codes.
    static constexpr std::uint8_t kStatusIdle = 0x0B;
    static constexpr std::uint8_t kStatusBusy = 0x0C;
    // Receiver state parameter 2.
    static constexpr std::uint8_t kRun = 0x02;
    static constexpr std::uint8_t kIdle = 0x01;
    static constexpr std::uint8_t kWideSamples = 0x80; // parameter 3, bit 7

    explicit ControlResponder(std::string serial = ReceiverIdentity::serialFor(0));

    Output<ByteView> replyReady;
    Output<std::int32_t> tuneRequested;
    Output<ServedRate> rateChosen;
    Output<SampleFormat> runRequested;
    Output<> stopRequested;

    void answer(ByteView message, const RadioState& radio);
    void setStreaming(bool streaming) { m_streaming = streaming; }

    std::uint16_t dataPort() const { return m_dataPort; }
    // Its rate set as served; none before the first.
    const std::optional<ServedRate>& rate() const { return m_rate; }
    std::uint32_t rateHz() const { return m_rate ? m_rate->clientHz : 0; }

private:
    void answerSet(std::uint16_t item, ByteView message);
    void answerRequest(std::uint16_t item, ByteView message, const RadioState& radio);
    void answerRange(std::uint16_t item, ByteView message);

    // Starts a reply of the given type and item; parameters are appended,
    // then send() writes the header word and fires it.
    void begin(int type, std::uint16_t item);
    void add(std::uint64_t value, int bytes);
    void addBytes(ByteView bytes);
    void addText(std::string_view text); // with its terminating zero
    void send();
    void echo(ByteView message);
    void nak();

    std::string m_serial;
    Bytes m_reply;
    int m_replyType = 0;
    bool m_streaming = false;
    std::uint8_t m_state[4] = {0x80, kIdle, 0x00, 0x00}; // 0x0018 p1..p4 as last set
    std::uint8_t m_packetSize = 0;                       // 0x00C4: 0 large, 1 small
    std::uint8_t m_dataAddress[6] = {};                  // 0x00C5 as last set (address unused)
    std::uint16_t m_dataPort = 0;
    std::optional<ServedRate> m_rate;          // 0x00B8 as served
    std::optional<std::int32_t> m_frequencyHz; // 0x0020 as last set
    std::map<std::uint16_t, Bytes> m_kept;     // kept items: parameters as last set
};

} // namespace ferrolink
