/*
 * Keeps the frequency and rate code the radio was last given and encodes them into the control
 * block. Each setter updates the state, then buildAndSend rebuilds the block and fires it before
 * the new state. resend fires the block alone.
 */
#include "radio/RadioControl.h"

#include "radio/SampleRates.h"
#include "radio/TuningWord.h"

#include <algorithm>

namespace ferrolink {

void RadioControl::tune(std::int32_t frequencyHz)
{
    m_state.frequencyHz = frequencyHz;
    buildAndSend();
}

void RadioControl::selectRate(RateChoice choice)
{
    m_state.rateCode = SampleRates::codeOf(choice);
    m_state.frequencyHz = RadioState::kDefaultFrequencyHz;
    buildAndSend();
}

void RadioControl::setRateCode(int code)
{
    m_state.rateCode = code;
    buildAndSend();
}

void RadioControl::set(RadioState state)
{
    m_state = state;
    buildAndSend();
}

void RadioControl::resend()
{
    build();
    blockReady.fire(m_block);
}

void RadioControl::buildAndSend()
{
    build();
    blockReady.fire(m_block);
    stateChanged.fire(m_state);
}

void RadioControl::build()
{
    const auto word = tuningWordBytes(tuningWord(m_state.frequencyHz));
    // Zeroing first leaves bytes 14 to 21 at zero, because only bytes 0 to 13 are written below.
    m_block.fill(0x00);
    m_block[0] = 'S';
    m_block[1] = 't';
    std::copy(word.begin(), word.end(), m_block.begin() + 2);
    std::copy(word.begin(), word.end(), m_block.begin() + 6);
    m_block[10] = 0x06;
    m_block[11] = 0x06;
    m_block[12] = static_cast<std::uint8_t>(m_state.rateCode & 0xFF);
    m_block[13] = 0x04;
}

} // namespace ferrolink
