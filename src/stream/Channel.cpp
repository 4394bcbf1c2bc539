/*
 * Runs one client's channel on the stream's thread. open(), rerate() and close() all go through
 * use(), which swaps in the new shift and converter, banks the old ones' clip counts and hands
 * back the old converter. feed() picks, for each datagram, one of three paths: zeros, the raw
 * datagram, or the shift. chain() wires the shift's output either through the converter to the
 * formatter, or to atRadioRate(). Pass-through is set only by use(), and retune() can only clear
 * it.
 */
#include "stream/Channel.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ferrolink {

namespace {

// Zero pairs, for silence and for the moment after the radio moved.
const std::array<std::int32_t, 2 * Channel::kMaxPairs> kZeros{};

} // namespace

Channel::Channel()
    : m_narrow(new std::int32_t[2 * FrequencyShift::kOutputPairs])
{
    // Each packet goes out with the pairs-per-packet of the format in force at that moment.
    m_formatter.packetReady.connect(
        [this](ByteView packet) { packetReady.fire(packet, m_formatter.currentFormat().pairsPerPacket()); });
}

void Channel::chain(FrequencyShift& shift, Resampler* resampler)
{
    if (resampler) {
        shift.pairsReady.connect([resampler](std::span<const std::int32_t> iq) { resampler->process(iq); });
        resampler->pairsReady.connect([this](std::span<const std::int32_t> iq) { m_formatter.formatPairs(iq); });
    } else {
        shift.pairsReady.connect([this](std::span<const std::int32_t> iq) { atRadioRate(iq); });
    }
}

std::unique_ptr<Resampler> Channel::open(SampleFormat format, const sockaddr_in& destination,
                                         std::unique_ptr<FrequencyShift> shift, std::unique_ptr<Resampler> resampler)
{
    m_open = true;
    m_silent = false;
    m_mutePairs = 0;
    m_destination = destination;
    m_formatter.start(format);
    return use(std::move(shift), std::move(resampler));
}

std::unique_ptr<Resampler> Channel::rerate(std::unique_ptr<FrequencyShift> shift, std::unique_ptr<Resampler> resampler)
{
    if (!m_open)
        return resampler; // never used: as good as new
    return use(std::move(shift), std::move(resampler));
}

void Channel::retune(double offsetHz)
{
    if (!m_open || !m_shift)
        return;
    m_shift->retune(offsetHz);
    if (m_shift->step() != 0)
        m_passThrough = false; // from now on its phase has moved
}

std::unique_ptr<Resampler> Channel::close()
{
    m_open = false;
    m_formatter.stop();
    return use(nullptr, nullptr);
}

std::unique_ptr<Resampler> Channel::use(std::unique_ptr<FrequencyShift> shift, std::unique_ptr<Resampler> resampler)
{
    if (m_shift)
        m_clippedBefore += m_shift->clipped();
    if (m_resampler)
        m_clippedBefore += m_resampler->clipped();
    m_shift = std::move(shift);
    std::unique_ptr<Resampler> spent = std::exchange(m_resampler, std::move(resampler));
    // A null shift from close() leaves this false, so needsPairs() and feed() stay inert.
    m_passThrough = m_shift && m_shift->step() == 0 && !m_resampler;
    return spent;
}

void Channel::feed(ByteView datagram, std::size_t pairs, std::span<const std::int32_t> iq)
{
    if (!m_open || !m_shift)
        return;
    // A mute covers whole datagrams within its length, so that the moment
    // of zeros after a move is never longer than asked.
    const bool muted = m_mutePairs >= pairs;
    m_mutePairs = muted ? m_mutePairs - pairs : 0;
    if (m_silent || muted) {
        feedZeros(pairs, pairs);
    } else if (m_passThrough) {
        m_formatter.format(datagram);
    } else {
        m_shift->process(iq);
    }
}

void Channel::feedZeros(std::uint64_t pairs, std::size_t piece)
{
    if (!m_open || !m_shift)
        return;
    // A piece of 0 would never shrink `pairs`; the upper bound keeps the span inside kZeros.
    piece = std::clamp<std::size_t>(piece, 1, kMaxPairs);
    while (pairs > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(pairs, piece));
        const std::span<const std::int32_t> zeros(kZeros.data(), 2 * n);
        if (m_passThrough)
            m_formatter.formatPairs(zeros);
        else
            m_shift->process(zeros);
        pairs -= n;
    }
}

void Channel::atRadioRate(std::span<const std::int32_t> iq)
{
    if (m_formatter.currentFormat().wide) {
        m_formatter.formatPairs(iq);
        return;
    }
    // 16-bit packets carry the top 16 bits, as the radio's own samples do
    // when they pass through.
    for (std::size_t i = 0; i < iq.size(); ++i)
        m_narrow[i] = iq[i] >> 8;
    m_formatter.formatPairs({m_narrow.get(), iq.size()});
}

std::uint64_t Channel::clipped() const
{
    return m_clippedBefore + (m_shift ? m_shift->clipped() : 0) + (m_resampler ? m_resampler->clipped() : 0);
}

} // namespace ferrolink
