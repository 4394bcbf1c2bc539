// Fuzz target: the discovery port's input. Datagrams from a handful of
// sources (some that cannot be one host), for a known local address or
// none, at times the input chooses, go through DiscoveryResponder.
//
// Operations, read from the input until it ends:
//
//   byte h    source kSources[h % 8]; h & 8: no local address known
//   byte d    the clock moves on d * 2 ms
//   chunk     a length byte L, then L bytes: the datagram
//
// The responder serves three control ports. Checked after every datagram,
// against models written apart:
//   - it is answered only if it is the request clients send (56 bytes that
//     begin 38 00 5A A5 00) from a source that is one host, with a local
//     address; then once per control port, in port order, and to that
//     source;
//   - every answer is the 88 bytes a model lays out field by field, with
//     its port and the serial FL00000n of the n-th port;
//   - per source, no more requests answered since its first one than the
//     burst plus one per interval; in all, the global burst plus one per
//     interval;
//   - a request that may be answered is, when its source has had no answer
//     for a second and nobody has for a second (both allowances whole).
#include "FuzzInput.h"

#include "discovery/DiscoveryResponder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

namespace {

using namespace ferrolink;
using Clock = AnswerLimiter::Clock;

constexpr std::uint32_t kSources[8] = {
    0x0A4D0002, 0x0A4D0003, 0x7F000001, 0xC0A80201, // hosts
    0x00000000, 0x00FFFFFF, 0xE0000001, 0xFFFFFFFF, // not one host
};
constexpr std::uint32_t kLocal = 0x0A4D0001;
constexpr std::uint16_t kControlPorts[] = {50000, 50001, 50007};

[[noreturn]] void finding(const char* what, std::uint32_t source)
{
    std::fprintf(stderr, "discovery input: %s (source %08X)\n", what, source);
    std::abort();
}

bool modelRequest(ByteView datagram)
{
    static constexpr std::uint8_t kHead[] = {0x38, 0x00, 0x5A, 0xA5, 0x00};
    return datagram.size() == 56 && std::memcmp(datagram.data(), kHead, sizeof kHead) == 0;
}

bool modelHost(std::uint32_t address)
{
    const unsigned first = address >> 24;
    return first != 0 && first < 224;
}

// The answer for the control port with this index (0, 1, 2).
Bytes modelAnswer(std::uint32_t local, std::size_t index)
{
    Bytes answer(88, 0x00);
    const std::uint8_t head[] = {88, 0, 0x5A, 0xA5, 1};
    std::memcpy(answer.data(), head, sizeof head);
    std::memcpy(answer.data() + 5, "CloudSDR", 8);
    std::memcpy(answer.data() + 21, "FL000001", 8);
    answer[28] = static_cast<std::uint8_t>('1' + index);
    for (int i = 0; i < 4; ++i)
        answer[37 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(local >> (8 * i));
    answer[53] = kControlPorts[index] & 0xFF;
    answer[54] = kControlPorts[index] >> 8;
    return answer;
}

// Requests answered (each with one answer per control port).
struct Tally {
    std::uint64_t answered = 0;
    Clock::time_point first{};
    std::optional<Clock::time_point> last;
};

// Requests answered since `tally.first` may not pass the burst plus one per
// interval.
void checkBound(const Tally& tally, Clock::time_point now, Clock::duration interval, int burst, const char* what,
                std::uint32_t source)
{
    const auto allowed = static_cast<std::uint64_t>(burst) + static_cast<std::uint64_t>((now - tally.first) / interval);
    if (tally.answered > allowed)
        finding(what, source);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DiscoveryResponder responder;
    responder.setControlPorts({std::begin(kControlPorts), std::end(kControlPorts)});
    struct Answer {
        std::uint32_t to;
        Bytes bytes;
    };
    std::vector<Answer> answers;
    responder.answerReady.connect([&](std::uint32_t to, ByteView bytes) {
        answers.push_back({to, Bytes(bytes.begin(), bytes.end())});
    });

    std::map<std::uint32_t, Tally> perSource;
    Tally all;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    fuzz::FuzzInput input(data, size);
    while (!input.empty()) {
        const std::uint8_t head = input.byte();
        const std::uint32_t source = kSources[head % 8];
        const std::uint32_t local = (head & 8) ? 0 : kLocal;
        now += std::chrono::milliseconds(2 * input.byte());
        const auto chunk = input.chunk();
        const ByteView datagram(chunk.data(), chunk.size());

        const bool answerable = modelRequest(datagram) && modelHost(source) && local != 0;
        Tally& mine = perSource[source];
        const auto second = std::chrono::seconds(1);
        const bool wholeAgain = (!mine.last || now - *mine.last >= second) && (!all.last || now - *all.last >= second);

        answers.clear();
        responder.respond(datagram, source, local, now);
        if (answers.empty()) {
            if (answerable && wholeAgain)
                finding("a request with both allowances whole went unanswered", source);
            continue;
        }
        if (!answerable)
            finding("answered what is not an answerable request", source);
        if (answers.size() != std::size(kControlPorts))
            finding("not one answer per control port", source);
        for (std::size_t index = 0; index < answers.size(); ++index) {
            if (answers[index].to != source)
                finding("answer sent to another address", source);
            if (answers[index].bytes != modelAnswer(local, index))
                finding("answer differs from the model's", source);
        }
        for (Tally* tally : {&mine, &all}) {
            if (tally->answered++ == 0)
                tally->first = now;
            tally->last = now;
        }
        checkBound(mine, now, AnswerLimiter::kSourceInterval, AnswerLimiter::kBurst, "per-source limit passed", source);
        checkBound(all, now, AnswerLimiter::kGlobalInterval, AnswerLimiter::kGlobalBurst, "global limit passed",
                   source);
    }
    return 0;
}
