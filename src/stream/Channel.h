// Channel: one running client's share of the radio's stream, on the
// stream's thread: a frequency shift (the client's frequency to the middle),
// the exact-rate converter where the client's rate is not the radio's, and
// the packet formatter with the client's own numbering.
//
//   radio pairs ─► FrequencyShift ─► [Resampler] ─► [to 16 bits] ─► PacketFormatter ─► packetReady
//
// Where the shift is 0 (and always was since the channel's rates were set)
// and the rates agree, the radio's datagram goes to the formatter as it is:
// bit-exact, as a lone client at the radio's centre gets it.
//
// A silent channel (its band outside the radio's) and a muted one (for a
// moment after the radio moved, while datagrams of the old setting may
// still come) get zero samples in place of the radio's, through the whole
// chain, so its client's sample count and timing run on.
//
// The shift and the converter are built on the event loop's thread and
// handed over with a command (DataPath); here they are only used. Nothing is
// allocated per datagram.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"
#include "base/SampleFormat.h"
#include "stream/FrequencyShift.h"
#include "stream/PacketFormatter.h"
#include "stream/Resampler.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ferrolink {

class Channel {
public:
    // Pairs per call of feed() at most (the pairs of one radio datagram).
    static constexpr std::size_t kMaxPairs = 16384;

    Channel();

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Packets for this channel's client, and the pairs each carries.
    Output<ByteView, std::size_t> packetReady;

    // Joins a new shift and converter (none where the rates agree) to this
    // channel: the shift's pairs to the converter, the converter's to the
    // formatter. Called on the event loop's thread before they are handed
    // over; it touches only them.
    void chain(FrequencyShift& shift, Resampler* resampler);

    // A new run: numbered from 0, toward destination. Each of these three
    // returns the converter it lets go, if any, for another stream to use.
    [[nodiscard]] std::unique_ptr<Resampler> open(SampleFormat format, const sockaddr_in& destination,
                                                  std::unique_ptr<FrequencyShift> shift,
                                                  std::unique_ptr<Resampler> resampler);
    // New rates (a new shift and converter), numbered on.
    [[nodiscard]] std::unique_ptr<Resampler> rerate(std::unique_ptr<FrequencyShift> shift,
                                                    std::unique_ptr<Resampler> resampler);
    // A new offset, continuing from the phase reached.
    void retune(double offsetHz);
    void setSilent(bool silent) { m_silent = silent; }
    // Zeros in place of the next radio pairs, whole datagrams within that
    // count.
    void mute(std::size_t pairs) { m_mutePairs = pairs; }
    [[nodiscard]] std::unique_ptr<Resampler> close();

    // One radio datagram of `pairs` pairs, and those pairs unpacked (I then
    // Q) where needsPairs(); a channel that passes the radio's datagrams
    // through as they are takes them without.
    void feed(ByteView datagram, std::size_t pairs, std::span<const std::int32_t> iq);
    bool needsPairs() const { return m_open && m_shift && !m_passThrough; }
    // Zero pairs, as many as the radio would have sent, in pieces of at
    // most `piece` pairs (a datagram's: what its converter was made ready
    // for).
    void feedZeros(std::uint64_t pairs, std::size_t piece);

    bool isOpen() const { return m_open; }
    const sockaddr_in& destination() const { return m_destination; }
    // Values clamped by its shifts and converters since it was made.
    std::uint64_t clipped() const;

private:
    std::unique_ptr<Resampler> use(std::unique_ptr<FrequencyShift> shift, std::unique_ptr<Resampler> resampler);
    // Pairs at the radio's rate and 24 bits, shifted, without a converter.
    void atRadioRate(std::span<const std::int32_t> iq);

    bool m_open = false;
    bool m_silent = false;
    bool m_passThrough = false;
    std::size_t m_mutePairs = 0;
    sockaddr_in m_destination{};
    PacketFormatter m_formatter;
    std::unique_ptr<FrequencyShift> m_shift;
    std::unique_ptr<Resampler> m_resampler;
    std::uint64_t m_clippedBefore = 0;        // by shifts and converters already gone
    std::unique_ptr<std::int32_t[]> m_narrow; // 16-bit values of a shifted stream
};

} // namespace ferrolink
