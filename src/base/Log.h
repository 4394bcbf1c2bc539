// Log: Ferrolink's lines on standard error, from any thread.
//
// Two kinds of line:
//   warnings  "ferrolink: " and the text: what went wrong (a socket that
//             cannot open, a client dropped). Never held back, kept under
//             --quiet.
//   events    what happened, one line each, in the fixed wording of the
//             functions below. Dropped under --quiet. An event's text never
//             starts with "ferrolink:".
// Both come after the local time:
//   2026-12-16 14:03:07 client 127.0.0.1:40312 connected
//   2026-12-16 14:03:09 ferrolink: the radio at 192.168.2.196 sends nothing; asking it again every second
// When standard error is the journal (systemd sets JOURNAL_STREAM to its
// device and inode) a line carries no time, which the journal adds, but a
// syslog priority, "<4>" for warnings and "<6>" for events, which the
// journal takes off and keeps.
//
// Events come in topics: the clients, the radio's settings, the streams,
// the streams' bands (silent, back); and one of warnings, the runs refused
// (their programs get no stream), which --quiet keeps.
// Each topic lists at most kLinesPerWindow lines in a window of kWindow;
// what comes after is counted, and when the window has ended one summary
// line gives the counts (and, where the state matters, the last line held
// back):
//   clients 517 more connected, 517 more gone in the last 10 s
//   ferrolink: runs 1131 more refused in the last 10 s, the last: a run toward 127.0.0.1:51007 is refused: …
// so a flood of connects costs at most kLinesPerWindow + 1 lines a window.
//
// Datagrams lost on the way in from the radio are a topic of their own,
// told as warnings (they mean samples missing, so --quiet keeps them): one
// line when loss begins, with what the first report holds, and one summary
// when the window that began with it ends, with everything lost in it and
// why:
//   ferrolink: lost 2,400 datagrams from the radio (0.6 s): the machine did not read them in time
//   ferrolink: lost 16,388 datagrams from the radio (4.1 s) in the last 10 s: the machine did not read them in time
// Loss that goes on across windows (reported again within kLossPause) gets
// a summary per window and no second beginning, so it costs at most two
// lines a window.
// tick(), called about once a second, writes the summaries of ended windows;
// flush() writes every summary still pending (at exit).
//
// Each line is built whole and handed to the sink (write(2) on descriptor 2)
// under one lock, so lines of different threads never mix. instance() is
// the process's log; tests build their own with a sink and a clock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace ferrolink {

class Log {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr int kLinesPerWindow = 20;
    static constexpr std::chrono::seconds kWindow{10};
    // Loss reported again within this time is the same loss going on.
    static constexpr std::chrono::seconds kLossPause{2};

    struct Settings {
        bool quiet = false;   // warnings only
        bool journal = false; // no time stamps; syslog priorities
    };
    // The window clock (monotonic, so a clock set at boot cannot stall a
    // window) and the local time of the stamps.
    struct Clock {
        std::function<Time()> now;
        std::function<std::tm()> localTime;
    };
    // Gets each line whole, ending in '\n'.
    using Sink = std::function<void(std::string_view line)>;

    Log(); // standard error, the system's clocks
    Log(Sink sink, Clock clock);

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    static Log& instance();
    // Whether descriptor 2 is the stream that JOURNAL_STREAM names.
    static bool stderrIsJournal();

    void configure(Settings settings);

    // "ferrolink: " and the formatted text.
    [[gnu::format(printf, 2, 3)]] void warning(const char* format, ...);

    // Events. Addresses are "a.b.c.d" or "a.b.c.d:port"; rates in samples
    // per second.
    void started(std::string_view mode, std::string_view controlAddress, std::uint16_t controlPort,
                 std::string_view radioAddress);
    void clientConnected(std::string_view peer);
    void clientGone(std::string_view peer);
    void relaying(std::string_view destination);
    void runStarted(std::string_view format, std::uint32_t rateHz, std::int64_t frequencyHz,
                    std::string_view destination);
    void runStopped(std::string_view destination);
    // A run that cannot have a stream (a warning: its program gets none;
    // bounded as the events are).
    void runRefused(std::string_view destination, std::string_view why);
    // A stream whose band the radio cannot hold gets zeros, and back.
    void channelSilent(std::string_view destination, std::int64_t frequencyHz, bool silent);
    // The radio moved for the streams: where to, and why.
    void radioMoved(std::int64_t centreHz, std::uint32_t rateHz, std::string_view why);
    void tuned(std::int64_t frequencyHz);
    void rateSet(std::uint32_t rateHz);
    // The radio sends nothing while a client runs: a warning, as something
    // is wrong; its data back again: an event.
    void radioQuiet(std::string_view radioAddress);
    void radioBack(std::string_view radioAddress);
    void exiting();
    // Datagrams from the radio lost since the last report: `unread`
    // dropped at the socket because they were not read in time, `gaps`
    // missing from the radio's numbering; `seconds` of the stream they
    // held. Reports of nothing are ignored.
    void radioLost(std::uint64_t unread, std::uint64_t gaps, double seconds);

    void tick();
    void flush();

private:
    enum Topic : std::size_t { Clients, Radio, Stream, Bands, Refused, kTopics };
    struct Window {
        bool open = false;
        Time start{};
        int listed = 0;
        std::array<std::uint64_t, 2> held{}; // per kind of the topic
        std::string lastHeld;
    };

    struct LossWindow {
        bool open = false;
        Time start{};
        std::uint64_t unread = 0;
        std::uint64_t gaps = 0;
        double seconds = 0.0;
    };

    void event(std::string_view text);
    void closeLoss(Time now);
    void event(Topic topic, std::size_t kind, std::string_view text);
    void close(Topic topic, Time now);
    void write(const char* priority, std::string_view text, bool stamped);

    Sink m_sink;
    Clock m_clock;
    std::mutex m_lock;
    Settings m_settings;                   // guarded by m_lock
    std::array<Window, kTopics> m_windows; // guarded by m_lock
    LossWindow m_loss;                     // guarded by m_lock
    bool m_lossSeen = false;               // guarded by m_lock
    Time m_lastLoss{};                     // guarded by m_lock
};

} // namespace ferrolink
