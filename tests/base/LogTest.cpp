// The log: wording of each line, time stamps and journal priorities, --quiet,
// the summaries that bound a flood, whole lines from several threads.
#include "base/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ferrolink {
namespace {

using namespace std::chrono_literals;

// A log writing into a vector, on a clock the test moves.
struct Rig {
    // Every line the sink receives, in order, each with its newline.
    std::vector<std::string> lines;
    // The steady time the log reads. It starts at the clock's zero and only the test moves it, so
    // a window ends exactly when a test steps the clock past it.
    Log::Time now{};
    // The second clock gives the wall time for stamps. It is fixed, so every plain line opens with
    // the same 20-character stamp however far `now` moves.
    Log log{[this](std::string_view line) { lines.emplace_back(line); },
            {[this] { return now; },
             [] {
                 std::tm time{};
                 // std::tm counts years from 1900 and months from 0, hence the subtraction and 11
                 // for the twelfth month.
                 time.tm_year = 2026 - 1900;
                 time.tm_mon = 11;
                 time.tm_mday = 16;
                 time.tm_hour = 14;
                 time.tm_min = 3;
                 time.tm_sec = 7;
                 return time;
             }}};

    // Hands back everything written so far and leaves the vector empty, so each check sees only
    // what came after the previous take().
    std::vector<std::string> take() { return std::exchange(lines, {}); }
};

TEST(LogTest, EachEventsWordingAndTheWarnings)
{
    struct Case {
        const char* name;
        std::function<void(Log&)> write;
        const char* line; // without stamp or priority
        bool warning;
    };
    // Each event is written three times, to a plain rig, a journal rig and a quiet rig, and the
    // same wording must appear in each.
    const Case cases[] = {
        {"start", [](Log& l) { l.started("answering", "0.0.0.0", 50000, "192.168.2.196"); },
         "start answering mode, control port 0.0.0.0:50000, radio 192.168.2.196", false},
        {"connect", [](Log& l) { l.clientConnected("127.0.0.1:40312"); }, "client 127.0.0.1:40312 connected", false},
        {"gone", [](Log& l) { l.clientGone("127.0.0.1:40312"); }, "client 127.0.0.1:40312 gone", false},
        {"relay", [](Log& l) { l.relaying("127.0.0.1:50"); }, "relay stream to 127.0.0.1:50", false},
        {"run", [](Log& l) { l.runStarted("16-bit large", 96000, 7074000, "10.0.0.5:50000"); },
         "run 16-bit large packets, 96000 samples/s, 7074000 Hz, to 10.0.0.5:50000", false},
        {"refused", [](Log& l) { l.runRefused("10.0.0.5:50000", "all 16 streams run already"); },
         "ferrolink: a run toward 10.0.0.5:50000 is refused: all 16 streams run already", true},
        {"silent", [](Log& l) { l.channelSilent("10.0.0.5:50000", 7074000, true); },
         "stream to 10.0.0.5:50000 silent: 7074000 Hz lies outside the radio's band", false},
        {"back", [](Log& l) { l.channelSilent("10.0.0.5:50000", 7074000, false); },
         "stream to 10.0.0.5:50000 back: 7074000 Hz", false},
        {"moved", [](Log& l) { l.radioMoved(7'100'000, 192'000, "a client runs"); },
         "radio to 7100000 Hz, 192000 samples/s: a client runs", false},
        {"stop", [](Log& l) { l.runStopped("10.0.0.5:50000"); }, "stop stream to 10.0.0.5:50000", false},
        {"tune", [](Log& l) { l.tuned(7'100'000); }, "tune 7100000 Hz", false},
        {"negative tune", [](Log& l) { l.tuned(-2'147'483'648LL); }, "tune -2147483648 Hz", false},
        {"rate", [](Log& l) { l.rateSet(192'000); }, "rate 192000 samples/s", false},
        {"radio quiet", [](Log& l) { l.radioQuiet("192.168.2.196"); },
         "ferrolink: the radio at 192.168.2.196 sends nothing; asking it again every second", true},
        {"radio back", [](Log& l) { l.radioBack("192.168.2.196"); }, "radio 192.168.2.196 sends again", false},
        {"exit", [](Log& l) { l.exiting(); }, "exit, \"ss\" sent to the radio", false},
        {"warning",
         [](Log& l) {
             // warning() takes a printf-style format and its arguments.
             l.warning("%s (TCP %s:%u) could not listen: %s", "ControlServer", "127.0.0.1", 50u,
                       "Address already in use");
         },
         "ferrolink: ControlServer (TCP 127.0.0.1:50) could not listen: Address already in use", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = c.line;
        // Checks the table itself: a line counts as a warning exactly when it starts with
        // "ferrolink:".
        EXPECT_EQ(line.rfind("ferrolink:", 0) == 0, c.warning);
        Rig plain;
        c.write(plain.log);
        // A plain line is the stamp, one blank, the text and a newline.
        EXPECT_EQ(plain.take(), std::vector<std::string>{"2026-12-16 14:03:07 " + line + "\n"});

        Rig journal;
        journal.log.configure({.quiet = false, .journal = true});
        c.write(journal.log);
        // In journal mode the stamp is left off, and the line opens with <4> for a warning and <6>
        // for anything else.
        EXPECT_EQ(journal.take(), std::vector<std::string>{(c.warning ? "<4>" : "<6>") + line + "\n"});

        Rig quiet;
        quiet.log.configure({.quiet = true, .journal = false});
        c.write(quiet.log);
        // --quiet keeps warnings and drops every other event.
        EXPECT_EQ(quiet.take().size(), c.warning ? 1u : 0u);
    }
}

TEST(LogTest, LongWarningsStayWhole)
{
    Rig rig;
    // A 700-character reason: the warning must reach the sink as one line with nothing cut.
    const std::string reason(700, 'x');
    rig.log.warning("%s: %s", "RadioControlSocket", reason.c_str());
    EXPECT_EQ(rig.take(),
              std::vector<std::string>{"2026-12-16 14:03:07 ferrolink: RadioControlSocket: " + reason + "\n"});
}

TEST(LogTest, AFloodIsListedUpToTheBudgetThenSummarisedWhenTheWindowEnds)
{
    Rig rig;
    // 25 connects and 25 gones, interleaved, all under the client topic.
    for (int i = 0; i < 25; ++i) {
        rig.log.clientConnected("127.0.0.1:" + std::to_string(40000 + i));
        rig.log.clientGone("127.0.0.1:" + std::to_string(40000 + i));
    }
    // Written after the client budget is spent, it is still listed, so each topic keeps its own
    // count.
    rig.log.tuned(7'000'000); // another topic has a budget of its own
    std::vector<std::string> lines = rig.take();
    // 21 lines means kLinesPerWindow is 20. lines[19] being the tenth gone shows that connects and
    // gones share that one budget, which leaves 15 of each held back.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Log::kLinesPerWindow) + 1);
    EXPECT_EQ(lines[18], "2026-12-16 14:03:07 client 127.0.0.1:40009 connected\n");
    EXPECT_EQ(lines[19], "2026-12-16 14:03:07 client 127.0.0.1:40009 gone\n");
    EXPECT_EQ(lines[20], "2026-12-16 14:03:07 tune 7000000 Hz\n");

    // At 9 s the window is still open; the summary comes on the tick at 10 s.
    rig.now += 9s;
    rig.log.tick();
    EXPECT_TRUE(rig.take().empty()) << "the window has not ended";
    rig.now += 1s;
    rig.log.tick();
    // The summary counts each kind that was held back and names the window's length.
    EXPECT_EQ(rig.take(), std::vector<std::string>{
                              "2026-12-16 14:03:07 clients 15 more connected, 15 more gone in the last 10 s\n"});
    // The summary is written once, and the next tick finds nothing left to say.
    rig.log.tick();
    EXPECT_TRUE(rig.take().empty()) << "said once";

    // A new window lists again; a window that held nothing back ends quietly.
    rig.log.clientConnected("127.0.0.1:1");
    // After the summary, a connect is listed at once again.
    EXPECT_EQ(rig.take().size(), 1u);
    rig.now += 30s;
    rig.log.tick();
    // Nothing was held back in this window, so its end writes no line.
    EXPECT_TRUE(rig.take().empty());
}

TEST(LogTest, SummariesOfSettingsAndStreamNameTheLastLineHeldBack)
{
    Rig rig;
    // kLinesPerWindow tunes use up the budget that tunes and rate changes share, so the rate
    // change and the next tune are held back.
    for (int i = 0; i < Log::kLinesPerWindow; ++i)
        rig.log.tuned(1'000'000 + i);
    rig.log.rateSet(48'000);
    rig.log.tuned(7'074'000);
    // The first kLinesPerWindow runs are listed and two are held back. The stop is held back too,
    // because runs and stops share one budget.
    for (int i = 0; i < Log::kLinesPerWindow + 2; ++i)
        rig.log.runStarted("24-bit small", 48'000, 7074000, "127.0.0.1:5000" + std::to_string(i % 10));
    rig.log.runStopped("127.0.0.1:50001");
    // Two full budgets and nothing else.
    EXPECT_EQ(rig.take().size(), 2u * Log::kLinesPerWindow);

    // At exit the pending summaries go out before the window has ended.
    rig.now += 3400ms;
    // flush() writes both pending summaries at once. The 3400 ms span shows as "3 s", and each
    // summary ends with the last line it held back.
    rig.log.flush();
    EXPECT_EQ(rig.take(),
              (std::vector<std::string>{
                  "2026-12-16 14:03:07 radio 1 more tunes, 1 more rate changes in the last 3 s, the last: tune "
                  "7074000 Hz\n",
                  "2026-12-16 14:03:07 stream 2 more runs, 1 more stops in the last 3 s, the last: stop stream to "
                  "127.0.0.1:50001\n"}));
}

// Refused runs mean programs without a stream: warnings, so --quiet keeps
// them, listed and summarised as the events are (a client that asks again
// and again cannot flood the journal).
TEST(LogTest, RefusedRunsAreBoundedWarnings)
{
    Rig rig;
    // Quiet and journal together: only warnings are written, each with the <4> priority.
    rig.log.configure({.quiet = true, .journal = true});
    // The ports cycle through 51000 to 51009 by i % 10. The 30 refusals past the budget are held
    // back, and the last of them is i = 49, port 51009.
    for (int i = 0; i < Log::kLinesPerWindow + 30; ++i)
        rig.log.runRefused("127.0.0.1:5100" + std::to_string(i % 10), "all 16 streams run already");
    rig.log.clientConnected("127.0.0.1:1"); // an event: quiet
    std::vector<std::string> lines = rig.take();
    // Only the listed refusals; the quiet connect adds nothing.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Log::kLinesPerWindow));
    // The first refusal, i = 0, goes toward port 51000.
    EXPECT_EQ(lines[0], "<4>ferrolink: a run toward 127.0.0.1:51000 is refused: all 16 streams run already\n");

    rig.now += 10s;
    rig.log.tick();
    // The summary is a warning too: it counts the 30 held back and quotes the last of them.
    EXPECT_EQ(rig.take(), std::vector<std::string>{"<4>ferrolink: runs 30 more refused in the last 10 s, the last: a "
                                                   "run toward 127.0.0.1:51009 is refused: all 16 streams run "
                                                   "already\n"});
}

// Thousands of connects a second for a minute, with the once-a-second tick:
// at most kLinesPerWindow + 1 lines per window, and the summaries account
// for every connect and gone that was not listed.
TEST(LogTest, AMinuteOfFloodStaysBoundedAndEveryEventIsCounted)
{
    // The clock moves only where the loop moves it, so the window arithmetic below is exact.
    Rig rig;
    constexpr int kSeconds = 60;
    constexpr int kPerSecond = 3000;
    for (int second = 0; second < kSeconds; ++second) {
        for (int i = 0; i < kPerSecond; ++i) {
            rig.log.clientConnected("10.1.2.3:1");
            rig.log.clientGone("10.1.2.3:1");
            // The clock gains 3 ms every 100 events, which is 90 ms a second. With the 1 s step,
            // each loop moves it 1.09 s, and sixty loops move it 65.4 s.
            if (i % 100 == 0)
                rig.now += 3ms;
        }
        rig.now += 1s;
        rig.log.tick();
    }
    rig.log.flush();
    const std::vector<std::string> lines = rig.take();
    // 65.4 s of the clock: at most seven windows of 10 s or more, and the
    // part that flush() ends.
    const std::size_t windows = 8;
    // Eight windows, each with at most kLinesPerWindow listed lines plus one summary.
    EXPECT_LE(lines.size(), windows * (Log::kLinesPerWindow + 1));

    long long connected = 0;
    long long gone = 0;
    // The summary wording; the length of the window can vary, so it is matched as any number.
    const std::regex summary(R"(clients (\d+) more connected, (\d+) more gone in the last \d+ s\n)");
    for (const std::string& line : lines) {
        std::smatch match;
        // Drops the 20 characters of stamp and blank so that only the text is matched.
        const std::string body = line.substr(20);
        // A summary adds its two counts, and a listed line adds one. Any other line is one the
        // test did not expect.
        if (std::regex_match(body, match, summary)) {
            connected += std::stoll(match[1]);
            gone += std::stoll(match[2]);
        } else if (body.ends_with(" connected\n")) {
            ++connected;
        } else if (body.ends_with(" gone\n")) {
            ++gone;
        } else {
            ADD_FAILURE() << line;
        }
    }
    // Every connect and every gone is counted exactly once: 60 × 3000 = 180,000 of each.
    EXPECT_EQ(connected, kSeconds * kPerSecond);
    EXPECT_EQ(gone, kSeconds * kPerSecond);
}

// Loss from the radio: a warning when it begins, a summary when its window
// ends, the reason in words; loss that goes on costs one summary a window.
TEST(LogTest, RadioLossIsSaidWhenItBeginsAndSummedUpWhenItsWindowEnds)
{
    // Journal mode is off here, so loss lines carry the fixed plain stamp.
    const std::string stamp = "2026-12-16 14:03:07 ";
    struct Report {
        std::chrono::milliseconds at; // since the first report
        // Datagrams the machine did not read in time.
        std::uint64_t unread;
        // Datagrams missing from the radio's numbering.
        std::uint64_t gaps;
        // The span the lost datagrams cover, shown in brackets in the line.
        double seconds;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports; // on whole seconds, in order
        std::chrono::milliseconds end;
        std::vector<std::string> lines; // up to `end`, then flush()
    };
    // The first report is said at once. The summary sums every report in the window that the first
    // report opened. In the first case that is 2,400 + 13,988 = 16,388 datagrams and 0.6 + 3.5 =
    // 4.1 s. In the third case it is 300 + 1 = 301 datagrams and 75.0 + 0.3 = 75.3 ms, with both
    // reasons put in words.
    const Case cases[] = {
        {"the machine fell behind for two seconds",
         {{0ms, 2'400, 0, 0.6}, {1000ms, 13'988, 0, 3.5}},
         12s,
         {"ferrolink: lost 2,400 datagrams from the radio (0.6 s): the machine did not read them in time",
          "ferrolink: lost 16,388 datagrams from the radio (4.1 s) in the last 10 s: the machine did not read them in "
          "time"}},
        {"gaps in the numbering only, one datagram",
         {{0ms, 0, 1, 0.005}},
         10s,
         {"ferrolink: lost 1 datagram from the radio (5.0 ms): gaps in the radio's numbering",
          "ferrolink: lost 1 datagram from the radio (5.0 ms) in the last 10 s: gaps in the radio's numbering"}},
        {"both reasons",
         {{0ms, 300, 0, 0.075}, {1000ms, 0, 1, 0.0003}},
         10s,
         {"ferrolink: lost 300 datagrams from the radio (75.0 ms): the machine did not read them in time",
          "ferrolink: lost 301 datagrams from the radio (75.3 ms) in the last 10 s: the machine did not read 300 in "
          "time, 1 was a gap in the radio's numbering"}},
        {"reports of nothing say nothing", {{0ms, 0, 0, 0.0}, {1000ms, 0, 0, 0.0}}, 30s, {}},
        {"loss going on for 25 s: one beginning, a summary per window and one at exit",
         [] {
             std::vector<Report> reports;
             // Forty are lost each second. Each 10 s window holds ten reports, 400 datagrams and
             // 0.1 s. The last window holds seconds 20 to 24, 200 datagrams and 50 ms, which
             // flush() writes as "the last 5 s".
             for (int second = 0; second < 25; ++second)
                 reports.push_back({std::chrono::seconds(second), 40, 0, 0.01});
             return reports;
         }(),
         25s,
         {"ferrolink: lost 40 datagrams from the radio (10.0 ms): the machine did not read them in time",
          "ferrolink: lost 400 datagrams from the radio (0.1 s) in the last 10 s: the machine did not read them in "
          "time",
          "ferrolink: lost 400 datagrams from the radio (0.1 s) in the last 10 s: the machine did not read them in "
          "time",
          "ferrolink: lost 200 datagrams from the radio (50.0 ms) in the last 5 s: the machine did not read them in "
          "time"}},
        {"loss again after a quiet spell begins anew",
         {{0ms, 5, 0, 0.001}, {15s, 7, 0, 0.002}},
         30s,
         {"ferrolink: lost 5 datagrams from the radio (1.0 ms): the machine did not read them in time",
          "ferrolink: lost 5 datagrams from the radio (1.0 ms) in the last 10 s: the machine did not read them in time",
          "ferrolink: lost 7 datagrams from the radio (2.0 ms): the machine did not read them in time",
          "ferrolink: lost 7 datagrams from the radio (2.0 ms) in the last 10 s: the machine did not read them in "
          "time"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loss lines are warnings, so --quiet must give the very same lines.
        for (const bool quiet : {false, true}) {
            Rig rig;
            rig.log.configure({.quiet = quiet, .journal = false});
            // A tick each second up to the end, each after the reports of
            // its second.
            const Log::Time origin = rig.now;
            auto report = c.reports.begin();
            // One tick per whole second, from 0 through `end`, both included.
            for (std::chrono::milliseconds at = 0s; at <= c.end; at += 1s) {
                rig.now = origin + at;
                // Reports due by this second go in before its tick, so a report and a window end
                // in the same second are handled in that order.
                for (; report != c.reports.end() && report->at <= at; ++report)
                    rig.log.radioLost(report->unread, report->gaps, report->seconds);
                // When a window ends on this tick, its summary is written here.
                rig.log.tick();
            }
            // This is the exit. It adds the last summary only where a window is still open, as in
            // the 25 s case.
            rig.log.flush();
            std::vector<std::string> expected;
            for (const std::string& line : c.lines)
                expected.push_back(stamp + line + "\n");
            // The quiet run is marked in the message so a failure shows which setup broke.
            EXPECT_EQ(rig.take(), expected) << (quiet ? "--quiet" : "");
        }
    }

    Rig journal;
    journal.log.configure({.quiet = false, .journal = true});
    // Gaps only: the reason names the radio's numbering.
    journal.log.radioLost(0, 3, 0.001);
    EXPECT_EQ(journal.take(),
              std::vector<std::string>{
                  "<4>ferrolink: lost 3 datagrams from the radio (1.0 ms): gaps in the radio's numbering\n"});
    // flush() (at exit) ends it: loss after it begins anew, however soon.
    journal.log.flush();
    journal.now += 500ms;
    // Half a second after flush(), this loss gets a beginning line of its own instead of joining
    // the old window.
    journal.log.radioLost(0, 1, 0.001);
    // Both lines arrive here. The first is the closing summary from flush(), whose span reads 1 s
    // although the test clock did not move between that loss and flush(). The second is the new
    // beginning.
    EXPECT_EQ(
        journal.take(),
        (std::vector<std::string>{
            "<4>ferrolink: lost 3 datagrams from the radio (1.0 ms) in the last 1 s: gaps in the radio's numbering\n",
            "<4>ferrolink: lost 1 datagram from the radio (1.0 ms): gaps in the radio's numbering\n"}));
}

// Lines from several threads reach the sink whole and one at a time (the
// ThreadSanitizer build runs this too).
TEST(LogTest, ThreadsWriteWholeLines)
{
    std::vector<std::string> lines;
    // The number of threads inside the sink right now. It is a plain int, so two threads in the
    // sink at once would also be a data race for ThreadSanitizer.
    int inSink = 0;
    bool overlapped = false;
    Log log(
        [&](std::string_view line) {
            // Set as soon as a thread enters while another is still inside.
            overlapped |= ++inSink != 1;
            lines.emplace_back(line);
            --inSink;
        },
        {[] { return std::chrono::steady_clock::now(); }, [] { return std::tm{}; }});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i) {
                log.warning("thread %d line %d", t, i);
                log.tuned(t * 1000 + i);
                // Ticks from every thread mix window ends in among the writes.
                log.tick();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // No two lines were ever in the sink at the same time.
    EXPECT_FALSE(overlapped);
    std::size_t warnings = 0;
    for (const std::string& line : lines) {
        // Exactly one newline, at the very end: no line was split or joined.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        // The stamp comes first, hence the leading blank.
        if (line.find(" ferrolink: thread ") != std::string::npos)
            ++warnings;
    }
    // 4 threads × 500 = 2000 warnings. The tunes may be summarised, so they are not counted.
    EXPECT_EQ(warnings, 2000u);
}

TEST(LogTest, TheJournalIsRecognisedByTheDescriptorItNames)
{
    struct stat own {};
    // The device and inode of this process's standard error.
    ASSERT_EQ(::fstat(STDERR_FILENO, &own), 0);
    const std::string mine = std::to_string(own.st_dev) + ":" + std::to_string(own.st_ino);
    // Same device, next inode: a different file, as when standard error is redirected.
    const std::string other = std::to_string(own.st_dev) + ":" + std::to_string(own.st_ino + 1);
    const char* saved = std::getenv("JOURNAL_STREAM");
    // Copied, because a later setenv may overwrite the string that getenv returned.
    const std::string kept = saved ? saved : "";
    struct Case {
        const char* name;
        const char* value; // nullptr: unset
        bool journal;
    };
    const Case cases[] = {
        {"unset", nullptr, false},
        {"this standard error", mine.c_str(), true},
        {"another stream (standard error redirected)", other.c_str(), false},
        {"not device:inode", "journal", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            ::setenv("JOURNAL_STREAM", c.value, 1);
        else
            ::unsetenv("JOURNAL_STREAM");
        // Each case changes the variable just before the call and expects a different answer, so
        // the variable is read at each call.
        EXPECT_EQ(Log::stderrIsJournal(), c.journal);
    }
    // Puts the variable back as it was, so later tests see the environment unchanged.
    if (saved)
        ::setenv("JOURNAL_STREAM", kept.c_str(), 1);
    else
        ::unsetenv("JOURNAL_STREAM");
}

} // namespace
} // namespace ferrolink
