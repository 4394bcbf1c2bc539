// Fuzz target: FrequencyDecoder against the reference model.
//
// Input: chunks, each a length byte followed by that many bytes. Every chunk
// goes to one decoder in order, as the control server would pass it on; the
// frequencies it emits for each chunk must be exactly the model's.
#include "FuzzInput.h"
#include "ReferenceDecoder.h"

#include "control/FrequencyDecoder.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ferrolink;
    FrequencyDecoder decoder;
    std::vector<std::int32_t> emitted;
    decoder.frequencyDecoded.connect([&](std::int32_t hertz) { emitted.push_back(hertz); });

    fuzz::FuzzInput input(data, size);
    while (!input.empty()) {
        const auto chunk = input.chunk();
        emitted.clear();
        decoder.feed(ByteView(chunk.data(), chunk.size()));
        const auto expected = fuzz::referenceFrequencies(chunk.data(), chunk.size());
        if (emitted != expected) {
            std::fprintf(stderr, "decoder emitted %zu frequencies, the model %zu\n", emitted.size(), expected.size());
            std::abort();
        }
        if (decoder.active()) {
            std::fprintf(stderr, "a request stayed open past the end of its chunk\n");
            std::abort();
        }
    }
    return 0;
}
