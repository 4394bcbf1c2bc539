// stream_cost: CPU per radio datagram of one answering-mode stream, in the
// stream's own code only (no sockets): the samples passed through as they
// are, against the same radio rate resampled to a client's rate. Each
// stream is one Resampler and one PacketFormatter, so the figure is the
// cost of one more client stream.
//
//   build/test/bench/ferrolink_stream_cost [datagrams per run, default 20000]
//
// Prints, per rate pair and sample width, the median of 7 runs of thread
// CPU time per datagram of 240 pairs, passed through and resampled. The
// pass-through is a copy of a few hundred bytes, so the two are far apart
// here; what a datagram costs end to end (the kernel's receive and send
// above all) is the relay benchmark's figure (run_bench.py).
//
// A second table is one channel of a radio shared by several clients, at
// 960 kHz (and two pairs of lower rates): a FrequencyShift from the radio's
// centre to the client's frequency, then the converter to the client's rate
// and the packets. The datagrams are unpacked once for all channels, so
// these rows start from unpacked pairs (a pool of datagrams, taken round),
// and the unpacking is given on a line of its own. Per rate pair and width:
// the converter alone, then the shift and the converter; and once the shift
// alone, its output dropped.
#include "base/LittleEndian.h"
#include "radio/RadioDatagram.h"
#include "stream/FrequencyShift.h"
#include "stream/PacketFormatter.h"
#include "stream/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace ferrolink;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Radio datagrams of 240 pairs carrying a tone and a little noise.
std::vector<Bytes> radioDatagrams(std::size_t count)
{
    std::vector<Bytes> datagrams(count, Bytes(radio::kHeaderSize + 240 * radio::kPairSize));
    std::uint32_t noise = 1;
    std::uint64_t n = 0;
    for (Bytes& datagram : datagrams) {
        std::uint8_t* out = datagram.data() + radio::kHeaderSize;
        for (int pair = 0; pair < 240; ++pair, ++n) {
            const double angle = 2.0 * 3.141592653589793 * 0.0123 * static_cast<double>(n);
            for (const double part : {std::cos(angle), std::sin(angle)}) {
                noise = noise * 1664525u + 1013904223u;
                const auto value =
                    static_cast<std::int32_t>(part * 4'000'000.0) + static_cast<std::int32_t>(noise >> 24) - 128;
                le::put(out, static_cast<std::uint32_t>(value), 3);
                out += 3;
            }
        }
    }
    return datagrams;
}

// Seconds of thread CPU per datagram for one run; radioHz == clientHz
// passes the samples through.
double runOnce(const std::vector<Bytes>& datagrams, std::uint32_t radioHz, std::uint32_t clientHz, bool wide)
{
    PacketFormatter formatter;
    std::size_t sink = 0;
    formatter.packetReady.connect([&sink](ByteView packet) { sink += packet[2]; });
    formatter.start(SampleFormat{wide, true});
    std::unique_ptr<Resampler> resampler;
    if (radioHz != clientHz) {
        resampler = Resampler::create(radioHz, clientHz, wide);
        if (!resampler)
            std::exit(1);
        resampler->pairsReady.connect([&formatter](std::span<const std::int32_t> iq) { formatter.formatPairs(iq); });
    }
    std::vector<std::int32_t> iq(2 * 240);
    const double start = threadSeconds();
    for (const Bytes& datagram : datagrams) {
        if (resampler) {
            const std::size_t pairs = radio::unpackPairs(datagram, iq.data());
            resampler->process({iq.data(), 2 * pairs});
        } else {
            formatter.format(datagram);
        }
    }
    const double seconds = threadSeconds() - start;
    if (sink == 42)
        std::puts(""); // keeps the packets from being optimised away
    return seconds / static_cast<double>(datagrams.size());
}

double median(const std::vector<Bytes>& datagrams, std::uint32_t radioHz, std::uint32_t clientHz, bool wide)
{
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i)
        runs.push_back(runOnce(datagrams, radioHz, clientHz, wide));
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// What one channel run measures.
enum class Stage {
    Convert,      // the converter and the packets
    Shift,        // the shift alone, its output dropped
    ShiftConvert, // the shift, the converter and the packets
};

// A channel's offset from the radio's centre: kilohertz and a fraction, as
// a tuning word gives it.
constexpr double kOffsetHz = 123'456.0 + 1234.0 / 65536.0;

// Seconds of thread CPU per datagram of one channel, `count` datagrams
// taken round the pool of unpacked ones.
double runChannel(const std::vector<std::vector<std::int32_t>>& pool, std::size_t count, std::uint32_t radioHz,
                  std::uint32_t clientHz, bool wide, Stage stage)
{
    PacketFormatter formatter;
    std::size_t sink = 0;
    formatter.packetReady.connect([&sink](ByteView packet) { sink += packet[2]; });
    formatter.start(SampleFormat{wide, true});
    std::unique_ptr<Resampler> resampler;
    if (stage != Stage::Shift) {
        resampler = Resampler::create(radioHz, clientHz, wide);
        if (!resampler)
            std::exit(1);
        resampler->pairsReady.connect([&formatter](std::span<const std::int32_t> iq) { formatter.formatPairs(iq); });
    }
    FrequencyShift shift(kOffsetHz, radioHz);
    if (resampler)
        shift.pairsReady.connect([&resampler](std::span<const std::int32_t> iq) { resampler->process(iq); });
    else
        shift.pairsReady.connect(
            [&sink](std::span<const std::int32_t> iq) { sink += static_cast<std::size_t>(iq[1]); });
    const double start = threadSeconds();
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<std::int32_t>& iq = pool[i % pool.size()];
        if (stage == Stage::Convert)
            resampler->process(iq);
        else
            shift.process(iq);
    }
    const double seconds = threadSeconds() - start;
    if (sink == 42)
        std::puts("");
    return seconds / static_cast<double>(count);
}

double channelMedian(const std::vector<std::vector<std::int32_t>>& pool, std::size_t count, std::uint32_t radioHz,
                     std::uint32_t clientHz, bool wide, Stage stage)
{
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i)
        runs.push_back(runChannel(pool, count, radioHz, clientHz, wide, stage));
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Seconds of thread CPU to unpack one datagram, median of 7 runs.
double unpackMedian(const std::vector<Bytes>& datagrams)
{
    std::vector<std::int32_t> iq(2 * 240);
    std::int64_t sink = 0;
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
        const double start = threadSeconds();
        for (const Bytes& datagram : datagrams) {
            radio::unpackPairs(datagram, iq.data());
            sink += iq[479];
        }
        runs.push_back((threadSeconds() - start) / static_cast<double>(datagrams.size()));
    }
    if (sink == 42)
        std::puts("");
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 20000;
    const std::vector<Bytes> datagrams = radioDatagrams(count);
    struct Pair {
        std::uint32_t radioHz;
        std::uint32_t clientHz;
    };
    const Pair pairs[] = {{960'000, 800'000}, {240'000, 200'000}, {96'000, 50'000}, {960'000, 1'228'800},
                          {96'000, 62'500},   {960'000, 615'384}, {48'000, 8'000}};
    std::printf("%u datagrams of 240 pairs per run, median of 7 runs, thread CPU\n", static_cast<unsigned>(count));
    std::printf("%-9s %-9s %-6s %14s %16s\n", "radio", "client", "width", "passed (us/dg)", "resampled (us/dg)");
    for (const Pair& pair : pairs) {
        for (const bool wide : {false, true}) {
            const double pass = median(datagrams, pair.radioHz, pair.radioHz, wide);
            const double resampled = median(datagrams, pair.radioHz, pair.clientHz, wide);
            std::printf("%-9u %-9u %-6s %14.2f %16.2f\n", pair.radioHz, pair.clientHz, wide ? "24-bit" : "16-bit",
                        pass * 1e6, resampled * 1e6);
        }
    }

    // 256 datagrams unpacked: 480 KiB, about what a CPU's second-level
    // cache holds.
    std::vector<std::vector<std::int32_t>> pool(std::min<std::size_t>(256, datagrams.size()),
                                                std::vector<std::int32_t>(2 * 240));
    for (std::size_t i = 0; i < pool.size(); ++i)
        radio::unpackPairs(datagrams[i], pool[i].data());
    std::printf("\nOne channel of a shared radio, shifted by %.6f Hz, from unpacked pairs\n", kOffsetHz);
    std::printf("unpacking a datagram (once for all channels): %.2f us\n", unpackMedian(datagrams) * 1e6);
    std::printf("shift alone: %.2f us/dg\n", channelMedian(pool, count, 960'000, 960'000, true, Stage::Shift) * 1e6);
    std::printf("%-9s %-9s %-6s %17s %18s\n", "radio", "client", "width", "converted (us/dg)", "shift+conv (us/dg)");
    const Pair channels[] = {{960'000, 800'000}, {960'000, 250'000}, {960'000, 192'000}, {960'000, 96'000},
                             {960'000, 48'000},  {384'000, 250'000}, {96'000, 48'000}};
    for (const Pair& channel : channels) {
        for (const bool wide : {false, true}) {
            const double converted =
                channelMedian(pool, count, channel.radioHz, channel.clientHz, wide, Stage::Convert);
            const double both =
                channelMedian(pool, count, channel.radioHz, channel.clientHz, wide, Stage::ShiftConvert);
            std::printf("%-9u %-9u %-6s %17.2f %18.2f\n", channel.radioHz, channel.clientHz, wide ? "24-bit" : "16-bit",
                        converted * 1e6, both * 1e6);
        }
    }
    return 0;
}
