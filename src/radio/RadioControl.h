// RadioControl: tunes the HiQSDR and sets its sample rate.
//
// Every tune(), selectRate() and setRateCode() builds one 22-byte control
// block and fires it on blockReady, toward the radio's control port, then
// fires stateChanged with the frequency and rate code now in force.
// selectRate() (the window's choices) also sets the frequency back to
// 14 MHz: the radio stays there until the next tune(). setRateCode() (a
// client's rate request in the answering mode) keeps the frequency; set()
// (the answering mode's plan for several clients) sets both.
// resend() fires the block in force once more and changes nothing (a radio
// that restarted has forgotten it).
//
// HiQSDR control block (multi-byte numbers least significant byte first):
//
//   offset  length  content
//   0       2       "St"
//   2       4       tuning word of the frequency
//   6       4       the same tuning word again
//   10      1       0x06
//   11      1       0x06
//   12      1       rate code (low 8 bits)
//   13      1       0x04
//   14      8       0x00
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"
#include "radio/RadioState.h"
#include "radio/RateChoice.h"

#include <array>
#include <cstdint>

namespace ferrolink {

class RadioControl {
public:
    static constexpr std::size_t kBlockSize = 22;

    Output<ByteView> blockReady;
    Output<RadioState> stateChanged;

    void tune(std::int32_t frequencyHz);
    void selectRate(RateChoice choice);
    void setRateCode(int code);
    // Frequency and rate code at once, in one block.
    void set(RadioState state);
    void resend();

    std::int32_t frequency() const { return m_state.frequencyHz; }
    int currentRateCode() const { return m_state.rateCode; }
    RadioState state() const { return m_state; }

private:
    void build();
    void buildAndSend();

    RadioState m_state;
    std::array<std::uint8_t, kBlockSize> m_block{};
};

} // namespace ferrolink
