// RateChoice: the three sample rates the window offers, numbered as its
// choices. Labelled 50, 100 and 200 kHz, they are the radio's three slowest
// rates, 48, 96 and 192 kHz (SampleRates gives each its rate code).
#pragma once

namespace ferrolink {

enum class RateChoice { Rate50kHz = 1, Rate100kHz = 2, Rate200kHz = 3 };

} // namespace ferrolink
