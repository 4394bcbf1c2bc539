/*
 * Turns what clients ask for into orders for the radio and the stream. A run claims a slot in the
 * fixed m_slots table and stamps it from m_requests, so a larger askedAt is a later request.
 * replan gathers the open slots, asks planRadio for the setting and fires moveRadio when needed.
 * It then brings each slot's setup to the plan, firing only what changed. Outputs fire
 * synchronously and a slot may close while they do, so code after them rechecks slot.open.
 */
#include "answer/StreamPlanner.h"

#include "base/Log.h"
#include "radio/RadioClock.h"
#include "radio/TuningWord.h"

#include <cmath>
#include <span>

namespace ferrolink {

namespace {

const char* formatName(SampleFormat format)
{
    if (format.wide)
        return format.large ? "24-bit large" : "24-bit small";
    return format.large ? "16-bit large" : "16-bit small";
}

std::string destinationText(const ChannelSetup& setup)
{
    return setup.address + ':' + std::to_string(setup.port);
}

// The frequency the radio is really tuned to when asked for frequencyHz: its
// tuning word's, which differs from it by less than one step of the word.
double actualCentre(std::int32_t frequencyHz)
{
    // A word is a fraction of 2^32 of the clock: word w tunes to w·kRadioClockHz/2^32 Hz, computed
    // in double to keep the fraction.
    constexpr double kTurn = 4294967296.0; // 2^32
    const double tuned = static_cast<double>(tuningWord(frequencyHz)) * kRadioClockHz / kTurn;
    // The word wraps at the clock: take the error, not the word's frequency.
    double error = std::fmod(tuned - frequencyHz, static_cast<double>(kRadioClockHz));
    if (error > kRadioClockHz / 2.0)
        error -= kRadioClockHz;
    else if (error < -(kRadioClockHz / 2.0))
        error += kRadioClockHz;
    return frequencyHz + error;
}

// 10 ms of the radio's pairs: the moment after it moved during which
// datagrams of its old setting may still arrive.
std::size_t muteAfterMove(std::uint32_t radioHz)
{
    // Pairs per second over 100, rounded down: at 48000 samples/s, 480 pairs.
    return radioHz / 100;
}

} // namespace

void StreamPlanner::addClient(ClientId client, ClientPeer peer)
{
    m_clients[client] = Client{std::move(peer), std::nullopt};
}

void StreamPlanner::removeClient(ClientId client)
{
    stop(client);
    m_clients.erase(client);
}

// An unknown client is ignored. The frequency is kept for its next run. A running client's set
// also updates its channel and counts as its latest request. An idle client's set reaches the
// radio only when no channel runs and no centre is fixed.
void StreamPlanner::tune(ClientId client, std::int32_t frequencyHz)
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    it->second.frequencyHz = frequencyHz;
    if (Slot* slot = slotOf(client)) {
        slot->setup.frequencyHz = frequencyHz;
        slot->askedAt = ++m_requests;
        replan("a client retuned", true);
    } else if (channelCount() == 0 && !m_fixedCentreHz) {
        m_radio.frequencyHz = frequencyHz;
        tuneRadio.fire(frequencyHz);
    }
}

// Unlike tune, nothing is kept for a later run, which takes its rate from the RunRequest, and the
// client need not be known. An idle set changes the radio's rate only while nothing runs and no
// centre is fixed.
void StreamPlanner::setRate(ClientId client, ServedRate rate)
{
    if (Slot* slot = slotOf(client)) {
        slot->wantedHz = rate.clientHz;
        slot->askedAt = ++m_requests;
        replan("a client's new rate", true);
    } else if (channelCount() == 0 && !m_fixedCentreHz) {
        m_radio.rateCode = rate.code;
        setRadioRate.fire(rate.code);
    }
}

void StreamPlanner::run(ClientId client, const RunRequest& request)
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    ChannelSetup setup;
    setup.client = client;
    setup.format = request.format;
    setup.address = it->second.peer.address;
    // With port 0, the stream goes to the control port the client reached.
    setup.port = request.dataPort != 0 ? request.dataPort : it->second.peer.controlPort;
    setup.frequencyHz = it->second.frequencyHz.value_or(m_radio.frequencyHz);
    const std::uint32_t clientHz = request.rate ? request.rate->clientHz : SampleRates::rateOf(m_radio.rateCode);

    // One socket cannot take two streams: the later run toward the same
    // address and port is refused, as is one beyond the table.
    Slot* slot = slotOf(client);
    // A client already running keeps its old stream when refused, so only a client without a
    // stream is told it is not streaming.
    const auto refuse = [&](const char* why) {
        Log::instance().runRefused(destinationText(setup), why);
        if (!slot)
            streaming.fire(client, false);
    };
    for (const Slot& other : m_slots) {
        if (other.open && other.setup.client != client && other.setup.address == setup.address
            && other.setup.port == setup.port) {
            refuse("another program's stream goes there");
            return;
        }
    }
    if (!slot) {
        for (Slot& free : m_slots) {
            if (!free.open) {
                slot = &free;
                break;
            }
        }
    }
    if (!slot) {
        refuse("all 16 streams run already");
        return;
    }
    // A run from a client that runs already starts its stream afresh.
    setup.slot = static_cast<std::size_t>(slot - m_slots.data());
    // opened false makes replan fire channelOpened anew, silentNow false lets silence be told
    // again, and the fresh askedAt makes this the latest request.
    slot->open = true;
    slot->opened = false;
    slot->silentNow = false;
    slot->setup = setup;
    slot->wantedHz = clientHz;
    slot->askedAt = ++m_requests;
    // Told before replan: if the channel cannot open, close then follows with streaming false.
    streaming.fire(client, true);
    replan("a client runs");
    if (!slot->open)
        return; // it could not be opened
    Log::instance().runStarted(formatName(setup.format), slot->setup.clientHz, setup.frequencyHz,
                               destinationText(setup));
    radioWanted.fire(true);
    if (!m_radioStreaming) {
        m_radioStreaming = true;
        radioStart.fire();
    }
}

void StreamPlanner::stop(ClientId client)
{
    if (Slot* slot = slotOf(client))
        close(*slot, true);
}

// A block the planner sent through moveRadio has already set m_radio, so it comes back equal and
// causes no replan.
void StreamPlanner::radioChanged(RadioState state)
{
    if (state == m_radio)
        return;
    m_radio = state;
    replan("the radio was set");
}

void StreamPlanner::channelFailed(std::size_t slot)
{
    // An index out of range or a closed slot is ignored; started false means the close writes no
    // stop line.
    if (slot < m_slots.size() && m_slots[slot].open)
        close(m_slots[slot], false);
}

void StreamPlanner::fixCentre(std::int32_t centreHz)
{
    m_fixedCentreHz = centreHz;
    // The last entry of SampleRates::kRates; moveRadio fires even when the radio is there already.
    m_radio = {centreHz, SampleRates::kRates.back().code};
    moveRadio.fire(m_radio, "a fixed centre");
    replan("a fixed centre");
}

std::size_t StreamPlanner::channelCount() const
{
    std::size_t count = 0;
    for (const Slot& slot : m_slots)
        count += slot.open ? 1 : 0;
    return count;
}

const ChannelSetup* StreamPlanner::channelOf(ClientId client) const
{
    for (const Slot& slot : m_slots) {
        if (slot.open && slot.setup.client == client)
            return &slot.setup;
    }
    return nullptr;
}

StreamPlanner::Slot* StreamPlanner::slotOf(ClientId client)
{
    for (Slot& slot : m_slots) {
        if (slot.open && slot.setup.client == client)
            return &slot;
    }
    return nullptr;
}

void StreamPlanner::close(Slot& slot, bool started)
{
    // Cleared first so that channelCount and replan leave the slot out; the setup is copied
    // because the slot is free again while the outputs fire.
    slot.open = false;
    const ChannelSetup setup = slot.setup;
    streaming.fire(setup.client, false);
    channelClosed.fire(setup.slot);
    if (started)
        Log::instance().runStopped(destinationText(setup));
    // If other channels are left, the radio is planned again for them; otherwise it is not wanted
    // and "ss" goes out once.
    if (channelCount() > 0) {
        replan("a stream ended");
        return;
    }
    radioWanted.fire(false);
    if (m_radioStreaming) {
        m_radioStreaming = false;
        radioStop.fire();
    }
}

void StreamPlanner::replan(const char* why, bool forceBlock)
{
    // channels[i] and slots[i] are the same open slot, in table order, which is the index
    // plan.silent uses.
    std::array<PlanChannel, kMaxChannels> channels{};
    std::array<Slot*, kMaxChannels> slots{};
    std::size_t count = 0;
    for (Slot& slot : m_slots) {
        if (!slot.open)
            continue;
        channels[count] = {slot.setup.client, slot.setup.frequencyHz, slot.wantedHz, slot.askedAt};
        slots[count++] = &slot;
    }
    if (count == 0)
        return;
    const RadioPlan plan = planRadio(std::span(channels.data(), count), m_radio, m_fixedCentreHz);
    const bool alone = count == 1 && !m_fixedCentreHz;
    // A lone running client's own set sends its block even when the plan leaves the radio as it
    // is.
    if (plan.moves || (alone && forceBlock)) {
        m_radio = plan.radio;
        moveRadio.fire(m_radio, why);
    }
    const std::uint32_t radioHz = SampleRates::rateOf(m_radio.rateCode);
    const double centre = actualCentre(m_radio.frequencyHz);
    // A lone channel follows its own sets as a receiver's client does, with
    // no gap; otherwise a channel gets a moment of zeros when the radio
    // moves under it.
    const std::size_t mute = plan.moves && !(alone && forceBlock) ? muteAfterMove(radioHz) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        Slot& slot = *slots[i];
        if (!slot.open)
            continue; // closed meanwhile (it could not be opened)
        ChannelSetup want = slot.setup;
        want.radioHz = radioHz;
        want.clientHz = slot.wantedHz;
        // A channel exactly at the centre asked for, such as a lone channel, gets 0 rather than
        // the word's small error.
        want.offsetHz = want.frequencyHz == m_radio.frequencyHz ? 0.0 : want.frequencyHz - centre;
        want.silent = plan.isSilent(i);
        want.mutePairs = slot.opened ? mute : 0;
        const ChannelSetup was = slot.setup;
        slot.setup = want;
        // At most one change output fires. channelOpened carries everything. A rate change fires
        // channelRerated, whose setup holds any new offset too; otherwise a new offset or pending
        // zeros fire channelRetuned.
        if (!slot.opened) {
            slot.opened = true;
            channelOpened.fire(want);
            if (!slot.open)
                continue;
        } else if (want.radioHz != was.radioHz || want.clientHz != was.clientHz) {
            channelRerated.fire(want);
        } else if (want.offsetHz != was.offsetHz || want.mutePairs > 0) {
            channelRetuned.fire(want);
        }
        // Told only on change; a channel opened silent hears it right after channelOpened, since
        // silentNow starts false.
        if (want.silent != slot.silentNow) {
            slot.silentNow = want.silent;
            channelSilenced.fire(want);
            Log::instance().channelSilent(destinationText(want), want.frequencyHz, want.silent);
        }
    }
}

} // namespace ferrolink
