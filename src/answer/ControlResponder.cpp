#include "answer/ControlResponder.h"

#include "base/LittleEndian.h"
#include "base/SdrIpHeader.h"
#include "radio/SampleRates.h"

#include <algorithm>
#include <utility>

namespace ferrolink {

namespace {

constexpr std::size_t kHeaderAndItem = 4;
// The NAK: a message that is its header word alone (type 0, length 2).
constexpr auto kNak = sdrip::encodeHeader({ControlResponder::kSet, sdrip::kHeaderSize});

bool isKept(std::uint16_t item)
{
    return std::find(std::begin(ControlResponder::kKeptItems), std::end(ControlResponder::kKeptItems), item)
           != std::end(ControlResponder::kKeptItems);
}

} // namespace

ControlResponder::ControlResponder(std::string serial)
    : m_serial(std::move(serial))
{
    m_reply.reserve(64);
}

void ControlResponder::answer(ByteView message, const RadioState& radio)
{
    if (message.size() < sdrip::kHeaderSize)
        return;
    const int type = sdrip::decodeHeader(message[0], message[1]).type;
    if (type > kRange)
        return; // data items and their acknowledgements are not answered
    if (message.size() < kHeaderAndItem) {
        nak();
        return;
    }
    const std::uint16_t item = le::get16(&message[2]);
    switch (type) {
    case kSet:
        answerSet(item, message);
        break;
    case kRequest:
        answerRequest(item, message, radio);
        break;
    default:
        answerRange(item, message);
        break;
    }
}

void ControlResponder::answerSet(std::uint16_t item, ByteView message)
{
    const std::size_t size = message.size();
    // A set is acted on before it is answered: by the time the client hears
    // its run confirmed, the stream is under way for it.
    if (item == kReceiverState && size == 8) {
        std::copy(message.begin() + 4, message.end(), m_state);
        if (m_state[1] == kRun) {
            // It streams unless the stream's rules refuse it meanwhile.
            m_streaming = true;
            runRequested.fire(SampleFormat{(m_state[2] & kWideSamples) != 0, m_packetSize == 0});
            if (!m_streaming) {
                // Refused (no stream can be had): the reply says idle.
                begin(kSet, item);
                addBytes(message.subspan(4));
                m_reply[5] = kIdle;
                send();
                return;
            }
        } else if (m_state[1] == kIdle) {
            stopRequested.fire();
        }
        echo(message);
    } else if (item == kChannelSetup && size == 5) {
        // One receive channel only, whatever mode is asked for.
        begin(kSet, item);
        add(0, 1);
        send();
    } else if (item == kFrequency && size == 10) {
        const std::uint8_t channel = message[4];
        if (channel == 0x00 || channel == 0xFF) {
            m_frequencyHz = static_cast<std::int32_t>(le::get32(&message[5]));
            tuneRequested.fire(*m_frequencyHz);
        }
        echo(message);
    } else if (item == kSampleRate && size == 9) {
        const ServedRate served = SampleRates::serve(le::get32(&message[5]));
        m_rate = served;
        rateChosen.fire(served);
        begin(kSet, item);
        add(message[4], 1);
        add(served.clientHz, 4);
        send();
    } else if (item == kPacketSize && size == 5 && message[4] <= 1) {
        m_packetSize = message[4];
        echo(message);
    } else if (item == kDataAddress && size == 10) {
        // Only the port is ever used: the stream goes to the address the
        // control connection comes from, never to one named in a message.
        std::copy(message.begin() + 4, message.end(), m_dataAddress);
        m_dataPort = le::get16(&message[8]);
        echo(message);
    } else if (isKept(item) && size >= 5 && size <= 16) {
        m_kept[item].assign(message.begin() + 4, message.end());
        echo(message);
    } else {
        nak();
    }
}

void ControlResponder::answerRequest(std::uint16_t item, ByteView message, const RadioState& radio)
{
    // Requests come with or without a trailing channel (or id) byte.
    if (message.size() > 5) {
        nak();
        return;
    }
    const std::uint8_t channel = message.size() == 5 ? message[4] : 0;
    begin(kSet, item);
    switch (item) {
    case kName:
        addText(ReceiverIdentity::kName);
        break;
    case kSerial:
        addText(m_serial);
        break;
    case kInterfaceVersion:
        add(kVersionHundredths, 2);
        break;
    case kVersions:
        add(channel, 1);
        add(kVersionHundredths, 2);
        break;
    case kStatus:
        add(m_streaming ? kStatusBusy : kStatusIdle, 1);
        break;
    case kProductId:
        addBytes(ReceiverIdentity::kProductId);
        break;
    case kOptions:
        add(0, 6);
        break;
    case kReceiverState:
        add(m_state[0], 1);
        add(m_streaming ? kRun : kIdle, 1);
        add(m_state[2], 1);
        add(m_state[3], 1);
        break;
    case kChannelSetup:
        add(0, 1);
        break;
    case kFrequency:
        add(channel, 1);
        add(static_cast<std::uint32_t>(m_frequencyHz.value_or(radio.frequencyHz)), 5);
        break;
    case kAdClock:
        add(0, 1);
        add(kRadioClockHz, 4);
        break;
    case kSampleRate:
        add(channel, 1);
        add(m_rate ? m_rate->clientHz : SampleRates::rateOf(radio.rateCode), 4);
        break;
    case kPacketSize:
        add(m_packetSize, 1);
        break;
    case kDataAddress:
        addBytes(m_dataAddress);
        break;
    default:
        if (!isKept(item)) {
            nak();
            return;
        }
        if (const auto kept = m_kept.find(item); kept != m_kept.end()) {
            addBytes(kept->second);
        } else {
            add(channel, 1);
            add(0, 1);
        }
        break;
    }
    send();
}

void ControlResponder::answerRange(std::uint16_t item, ByteView message)
{
    if (item != kFrequency || message.size() > 5) {
        nak();
        return;
    }
    begin(kRange, item);
    add(message.size() == 5 ? message[4] : 0, 1);
    add(1, 1); // one range
    add(kMinFrequencyHz, 5);
    add(kMaxFrequencyHz, 5);
    add(0, 5); // no down-converter in front
    send();
}

void ControlResponder::begin(int type, std::uint16_t item)
{
    m_replyType = type;
    m_reply.assign(kHeaderAndItem, 0);
    le::put(&m_reply[2], item, 2);
}

void ControlResponder::add(std::uint64_t value, int bytes)
{
    const std::size_t at = m_reply.size();
    m_reply.resize(at + static_cast<std::size_t>(bytes));
    le::put(&m_reply[at], value, static_cast<std::size_t>(bytes));
}

void ControlResponder::addBytes(ByteView bytes)
{
    m_reply.insert(m_reply.end(), bytes.begin(), bytes.end());
}

void ControlResponder::addText(std::string_view text)
{
    m_reply.insert(m_reply.end(), text.begin(), text.end());
    m_reply.push_back(0);
}

void ControlResponder::send()
{
    const auto header = sdrip::encodeHeader({m_replyType, m_reply.size()});
    m_reply[0] = header[0];
    m_reply[1] = header[1];
    replyReady.fire(m_reply);
}

void ControlResponder::echo(ByteView message)
{
    // A set is answered with a copy of itself, as a response (type 0).
    replyReady.fire(message);
}

void ControlResponder::nak()
{
    replyReady.fire(kNak);
}

} // namespace ferrolink
