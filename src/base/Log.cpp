/*
 * Writes the program's log lines through one sink, all under m_lock. Plain events go out as they
 * come. Topic events are held to windows of kWindow: a topic's first kLinesPerWindow lines in a
 * window are written, and the rest are only counted per kind. The counts are summed up when the
 * window closes, on that topic's next event, on tick or on flush. Radio loss keeps a window of its
 * own, whose first line goes out at once unless loss was already going on. Each line starts with a
 * journal priority when settings say journal, and with a local timestamp otherwise.
 */
#include "base/Log.h"

#include "base/Text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrolink {
namespace {

// Each topic's first word in a summary, the kinds of line it counts, and
// whether the summary repeats the last line held back (the state now in
// force: the radio's frequency, where the stream goes).
struct TopicWords {
    const char* name;
    std::array<const char*, 2> kinds;
    bool tellsLast;
    bool warning; // its lines are warnings: "ferrolink: ", kept under --quiet
};
// Indexed by Topic, with kinds indexed by event's kind argument, so the order follows that enum.
// The runs topic uses kind 0 only, hence its empty second word.
constexpr std::array<TopicWords, 5> kTopicWords = {{
    {"clients", {"connected", "gone"}, false, false},
    {"radio", {"tunes", "rate changes"}, true, false},
    {"stream", {"runs", "stops"}, true, false},
    {"bands", {"silent", "back"}, true, false},
    {"runs", {"refused", ""}, true, true},
}};

// Writes until all is out, since write may take only part. An interrupted write is retried, and
// any other failure drops the rest.
void writeToStderr(std::string_view line)
{
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, at, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // nowhere to report it
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

// localtime_r fills this tm rather than the shared static one that localtime returns.
std::tm localNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string stamp(const std::tm& time)
{
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &time);
    return std::string(text, size);
}

// The parts, one after the other.
template <typename... Parts>
std::string text(const Parts&... parts)
{
    std::string line;
    (line.append(std::string_view(parts)), ...);
    return line;
}

// "lost N datagrams from the radio (T)", what `during` says, and why.
std::string lossText(std::uint64_t unread, std::uint64_t gaps, double seconds, std::string_view during)
{
    // With unread 3 and gaps 0, this gives "ferrolink: lost 3 datagrams from the radio (…): the
    // machine did not read them in time". When both are nonzero, each share is named.
    const std::uint64_t lost = unread + gaps;
    std::string line = text("ferrolink: lost ", groupedIntegerText(lost), lost == 1 ? " datagram" : " datagrams",
                            " from the radio (", durationText(seconds), ")", during, ": ");
    if (gaps == 0)
        line += "the machine did not read them in time";
    else if (unread == 0)
        line += "gaps in the radio's numbering";
    else
        line += text("the machine did not read ", groupedIntegerText(unread), " in time, ", groupedIntegerText(gaps),
                     gaps == 1 ? " was a gap" : " were gaps", " in the radio's numbering");
    return line;
}

} // namespace

// Steady time measures the windows, so clock changes do not stretch them; local time only stamps
// lines.
Log::Log()
    : Log(writeToStderr, {[] { return std::chrono::steady_clock::now(); }, localNow})
{
}

Log::Log(Sink sink, Clock clock)
    : m_sink(std::move(sink))
    , m_clock(std::move(clock))
{
}

// A function-local static, built on first use; C++ makes that first construction safe between
// threads.
Log& Log::instance()
{
    static Log log;
    return log;
}

bool Log::stderrIsJournal()
{
    // JOURNAL_STREAM is "<device>:<inode>" of the stream systemd connected;
    // a child whose standard error was redirected inherits the variable,
    // so the descriptor itself must match.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0)
        return false;
    return static_cast<unsigned long long>(status.st_dev) == device
           && static_cast<unsigned long long>(status.st_ino) == inode;
}

void Log::configure(Settings settings)
{
    const std::lock_guard lock(m_lock);
    m_settings = settings;
}

// Formats into 512 bytes first. vsnprintf returns the full length, so a longer message is
// formatted again from the va_copy into a string of that length plus its terminator, then trimmed.
// A format error (negative size) leaves the message empty. The result is written at once, outside
// any window and under quiet too.
void Log::warning(const char* format, ...)
{
    char fixed[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(fixed, sizeof fixed, format, args);
    va_end(args);
    std::string message;
    if (size >= static_cast<int>(sizeof fixed)) {
        message.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(message.data(), message.size(), format, again);
        message.resize(static_cast<std::size_t>(size));
    } else if (size > 0) {
        message.assign(fixed, static_cast<std::size_t>(size));
    }
    va_end(again);

    const std::lock_guard lock(m_lock);
    write("<4>", text("ferrolink: ", message), true);
}

void Log::started(std::string_view mode, std::string_view controlAddress, std::uint16_t controlPort,
                  std::string_view radioAddress)
{
    event(text("start ", mode, " mode, control port ", controlAddress, ":", std::to_string(controlPort), ", radio ",
               radioAddress));
}

void Log::clientConnected(std::string_view peer)
{
    event(Clients, 0, text("client ", peer, " connected"));
}

void Log::clientGone(std::string_view peer)
{
    event(Clients, 1, text("client ", peer, " gone"));
}

void Log::relaying(std::string_view destination)
{
    event(text("relay stream to ", destination));
}

void Log::runStarted(std::string_view format, std::uint32_t rateHz, std::int64_t frequencyHz,
                     std::string_view destination)
{
    event(Stream, 0,
          text("run ", format, " packets, ", std::to_string(rateHz), " samples/s, ", std::to_string(frequencyHz),
               " Hz, to ", destination));
}

void Log::runStopped(std::string_view destination)
{
    event(Stream, 1, text("stop stream to ", destination));
}

void Log::runRefused(std::string_view destination, std::string_view why)
{
    event(Refused, 0, text("a run toward ", destination, " is refused: ", why));
}

void Log::channelSilent(std::string_view destination, std::int64_t frequencyHz, bool silent)
{
    if (silent) {
        event(Bands, 0,
              text("stream to ", destination, " silent: ", std::to_string(frequencyHz),
                   " Hz lies outside the radio's band"));
    } else {
        event(Bands, 1, text("stream to ", destination, " back: ", std::to_string(frequencyHz), " Hz"));
    }
}

void Log::radioMoved(std::int64_t centreHz, std::uint32_t rateHz, std::string_view why)
{
    event(Radio, 0, text("radio to ", std::to_string(centreHz), " Hz, ", std::to_string(rateHz), " samples/s: ", why));
}

void Log::tuned(std::int64_t frequencyHz)
{
    event(Radio, 0, text("tune ", std::to_string(frequencyHz), " Hz"));
}

void Log::rateSet(std::uint32_t rateHz)
{
    event(Radio, 1, text("rate ", std::to_string(rateHz), " samples/s"));
}

void Log::radioQuiet(std::string_view radioAddress)
{
    // Uses %.*s with the view's length, since a string_view need not end in a zero.
    warning("the radio at %.*s sends nothing; asking it again every second", static_cast<int>(radioAddress.size()),
            radioAddress.data());
}

void Log::radioBack(std::string_view radioAddress)
{
    event(text("radio ", radioAddress, " sends again"));
}

void Log::exiting()
{
    event("exit, \"ss\" sent to the radio");
}

void Log::radioLost(std::uint64_t unread, std::uint64_t gaps, double seconds)
{
    // Both zero is no loss and changes nothing, not even the pause.
    if (unread == 0 && gaps == 0)
        return;
    const std::lock_guard lock(m_lock);
    const Time now = m_clock.now();
    if (m_loss.open && now - m_loss.start >= kWindow)
        closeLoss(now);
    // Loss within kLossPause of the last one continues it: a new window then opens without its
    // first line, so a steady loss shows only as summaries.
    const bool goingOn = m_lossSeen && now - m_lastLoss <= kLossPause;
    m_lossSeen = true;
    m_lastLoss = now;
    if (!m_loss.open) {
        m_loss.open = true;
        m_loss.start = now;
        if (!goingOn)
            write("<4>", lossText(unread, gaps, seconds, ""), true);
    }
    m_loss.unread += unread;
    m_loss.gaps += gaps;
    m_loss.seconds += seconds;
}

void Log::event(std::string_view line)
{
    const std::lock_guard lock(m_lock);
    if (!m_settings.quiet)
        write("<6>", line, true);
}

void Log::event(Topic topic, std::size_t kind, std::string_view line)
{
    const std::lock_guard lock(m_lock);
    const bool warning = kTopicWords[topic].warning;
    // Under quiet a non-warning is dropped before it is counted, so no summary of it builds up.
    if (m_settings.quiet && !warning)
        return;
    const Time now = m_clock.now();
    Window& window = m_windows[topic];
    // An expired window is summed up before this line, which then starts a new one.
    if (window.open && now - window.start >= kWindow)
        close(topic, now);
    if (!window.open) {
        window.open = true;
        window.start = now;
    }
    if (window.listed < kLinesPerWindow) {
        ++window.listed;
        if (warning)
            write("<4>", text("ferrolink: ", line), true);
        else
            write("<6>", line, true);
        return;
    }
    // Beyond the limit lines are only counted. lastHeld keeps just the newest, which topics with
    // tellsLast repeat in the summary.
    ++window.held[kind];
    window.lastHeld = line;
}

// Closes expired windows with no new event needed; otherwise a summary waits for its topic's next
// event.
void Log::tick()
{
    const std::lock_guard lock(m_lock);
    const Time now = m_clock.now();
    for (std::size_t topic = 0; topic < kTopics; ++topic) {
        const Window& window = m_windows[topic];
        if (window.open && now - window.start >= kWindow)
            close(static_cast<Topic>(topic), now);
    }
    if (m_loss.open && now - m_loss.start >= kWindow)
        closeLoss(now);
}

// Closes every window whatever its age, summaries included. Resetting m_lossSeen makes the next
// loss print its first line.
void Log::flush()
{
    const std::lock_guard lock(m_lock);
    const Time now = m_clock.now();
    for (std::size_t topic = 0; topic < kTopics; ++topic)
        close(static_cast<Topic>(topic), now);
    closeLoss(now);
    m_lossSeen = false; // loss after this begins anew
}

void Log::closeLoss(Time now)
{
    // Called with m_lock held. Ends the loss window with its summary; a
    // warning, so --quiet keeps it too.
    if (m_loss.open) {
        const auto elapsed = std::chrono::round<std::chrono::seconds>(now - m_loss.start).count();
        write("<4>",
              lossText(m_loss.unread, m_loss.gaps, m_loss.seconds,
                       text(" in the last ", std::to_string(elapsed < 1 ? 1 : elapsed), " s")),
              true);
    }
    m_loss = LossWindow{};
}

void Log::close(Topic topic, Time now)
{
    // Called with m_lock held. Ends the window; its summary, if it held
    // anything back.
    Window& window = m_windows[topic];
    const TopicWords& words = kTopicWords[topic];
    std::string counts;
    // Gives counts per kind. For example, clients holding 3 connected and 1 gone give "clients 3
    // more connected, 1 more gone in the last N s". A kind with none is left out.
    for (std::size_t kind = 0; kind < window.held.size(); ++kind) {
        if (window.held[kind] == 0)
            continue;
        counts += text(counts.empty() ? "" : ", ", std::to_string(window.held[kind]), " more ", words.kinds[kind]);
    }
    // With nothing held back there is nothing to say; under quiet only warning topics are summed
    // up.
    if (!counts.empty() && (!m_settings.quiet || words.warning)) {
        // Whole seconds, rounded to nearest: a window ends on the tick after
        // kWindow has passed.
        const auto elapsed = std::chrono::round<std::chrono::seconds>(now - window.start).count();
        std::string line = text(words.warning ? "ferrolink: " : "", words.name, " ", counts, " in the last ",
                                std::to_string(elapsed < 1 ? 1 : elapsed), " s");
        if (words.tellsLast)
            line += text(", the last: ", window.lastHeld);
        write(words.warning ? "<4>" : "<6>", line, true);
    }
    window = Window{};
}

// With journal set, the line starts with its priority, <4> for warnings and <6> for the rest, and
// carries no stamp; otherwise a stamped line starts with local time. The sink gets one call per
// line, newline included.
void Log::write(const char* priority, std::string_view body, bool stamped)
{
    // Called with m_lock held.
    std::string line;
    if (m_settings.journal)
        line = priority;
    else if (stamped)
        line = stamp(m_clock.localTime()) + ' ';
    line += body;
    line += '\n';
    m_sink(line);
}

} // namespace ferrolink
