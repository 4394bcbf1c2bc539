// RadioPlan: where the radio sits when several clients share it, and which
// clients' channels it cannot serve.
//
// Each running client has a channel: its frequency, its rate R (as served,
// SampleRates::serve) and how recent its latest request is (its run, or a
// frequency or rate set while it runs). The channel's band is its
// frequency ± R/2. The radio's usable band is its centre ± 0.45 of its rate
// Rr, where its own filter is still flat; a channel fits a setting when its
// whole band lies in the usable band: 20|f − c| + 10R ≤ 9Rr, in 64-bit
// integers, so no frequency or rate a client sends can overflow it.
//
// A set of channels is held at a listed rate when every one of them fits
// with the radio at the middle of the set's span (lowest band edge to
// highest), taken to the nearest hertz, a half rounding down (band edges
// lie on half hertz where R is odd, so the middle may lie on a quarter).
// That centre fits the set wherever any whole-hertz centre does, so the set
// is held at every rate whose 0.9·Rr covers its span, but for one case: a
// span of exactly 0.9·Rr whose edges lie on half hertz, which no whole-hertz
// centre holds; the next rate is taken then.
//
// planRadio decides, in this order:
// - a fixed centre: the radio sits there at 960 kHz, whatever runs; a
//   channel that does not fit is silent;
// - no channel: the radio stays as it is;
// - one channel: the radio goes to exactly its frequency at the slowest
//   listed rate at or above R (SampleRates::serve), whether or not it is
//   there already and although its band does not fit by the rule above;
// - several that all fit as things stand: the radio stays;
// - otherwise the channels to serve are chosen by recency: the latest, then
//   each other channel from most to least recent that the chosen set can
//   take with the set still held at 960 kHz (one that cannot is passed
//   over, and a later, older one may still join). If the radio as it stands
//   holds every chosen channel, it stays; if the latest was chosen alone, it
//   goes where the one-channel rule puts it; else to the slowest rate and
//   its centre that hold the chosen set.
// Every channel that does not fit the result is silent (it streams zeros,
// the caller's business), except the latest, which is always served while
// no centre is fixed; a channel outside the chosen set that happens to fit
// is served. Ties in recency go to the channel later in the list.
//
// Fixed size, nothing allocated: at most kMaxChannels channels are planned;
// any beyond are a caller's error and are silent.
#pragma once

#include "net/ClientId.h"
#include "radio/RadioState.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ferrolink {

struct PlanChannel {
    ClientId client = 0;
    std::int32_t frequencyHz = 0;
    std::uint32_t rateHz = 0;  // the client's rate as served
    std::uint64_t askedAt = 0; // larger: its latest request came later
};

struct RadioPlan {
    static constexpr std::size_t kMaxChannels = 16;

    RadioState radio;                 // where the radio is to be: centre and rate code
    bool moves = false;               // radio differs from the setting it has now
    std::bitset<kMaxChannels> silent; // by index into the channels given

    // A channel beyond kMaxChannels is never planned and so always silent.
    bool isSilent(std::size_t index) const { return index >= kMaxChannels || silent[index]; }
};

// True when the channel's whole band lies within the radio's usable band.
bool fits(const PlanChannel& channel, RadioState radio);

// The plan for the running clients' channels, with the radio at `now`.
RadioPlan planRadio(std::span<const PlanChannel> channels, RadioState now, std::optional<std::int32_t> fixedCentreHz);

} // namespace ferrolink
