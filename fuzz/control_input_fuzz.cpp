// Fuzz target: the control input path as Ferrolink wires it. Bytes from
// several clients, in any chunking, reach the control server on loopback;
// its chunks go to the frequency decoder and every frequency to the radio
// control. For each write the control blocks made must be exactly those for
// the frequencies the reference model finds in the same chunks, each laid
// out in full (checked against an independent tuning word).
#include "ControlInputRig.h"
#include "ReferenceDecoder.h"

#include "control/FrequencyDecoder.h"
#include "radio/RadioControl.h"
#include "radio/SampleRates.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace ferrolink;

// The tuning word, ceil(f * 2^32 / 122,880,000) mod 2^32, computed in long
// double: f * 65,536 / 1,875 needs 47 bits and is either a whole number or
// at least 1/1,875 away from one, well beyond the 64-bit mantissa's error.
std::uint32_t expectedWord(std::int32_t hertz)
{
    const long double word = std::ceil(static_cast<long double>(hertz) * 65536.0L / 1875.0L);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(word));
}

Bytes expectedBlock(std::int32_t hertz, int rateCode)
{
    const std::uint32_t word = expectedWord(hertz);
    Bytes block = {'S', 't'};
    for (int copy = 0; copy < 2; ++copy)
        for (int shift = 0; shift < 32; shift += 8)
            block.push_back(static_cast<std::uint8_t>(word >> shift));
    block.insert(block.end(), {0x06, 0x06, static_cast<std::uint8_t>(rateCode), 0x04});
    block.resize(22, 0x00);
    return block;
}

struct Path {
    fuzz::ControlInputRig rig;
    FrequencyDecoder decoder;
    RadioControl radio;
    std::vector<Bytes> blocks;

    Path()
    {
        rig.server().chunkReceived.connect([this](ClientId, ByteView chunk) { decoder.feed(chunk); });
        decoder.frequencyDecoded.connect([this](std::int32_t hertz) { radio.tune(hertz); });
        radio.blockReady.connect([this](ByteView block) { blocks.emplace_back(block.begin(), block.end()); });
        radio.selectRate(RateChoice::Rate100kHz);
        blocks.clear();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Path path;
    path.blocks.clear();
    path.rig.run(data, size, [](int, const std::vector<Bytes>& chunks) {
        std::vector<Bytes> expected;
        for (const Bytes& chunk : chunks)
            for (const std::int32_t hertz : fuzz::referenceFrequencies(chunk.data(), chunk.size()))
                expected.push_back(expectedBlock(hertz, SampleRates::codeOf(RateChoice::Rate100kHz)));
        if (path.blocks != expected) {
            std::fprintf(stderr, "%zu control blocks made, %zu expected\n", path.blocks.size(), expected.size());
            std::abort();
        }
        path.blocks.clear();
    });
    return 0;
}
