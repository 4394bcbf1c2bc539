// DataPath: the stream's own thread, from the radio's data port to the
// client.
//
// It owns the two sockets of the stream: RadioDataSocket, connected to the
// radio's data port ("rr" and "ss" go out on it, the I/Q datagrams come in
// on it), and ClientDataSocket, toward the client's data port. Its thread
// waits in recvmmsg on the radio socket (at most kPollMs, so that commands
// are carried out on a silent radio too) and takes every waiting datagram
// in that one call into fixed receive slots; it runs the stream's byte
// logic on each and sends the packets to the clients: StreamRelay in the
// default mode; in the answering mode each open Channel of the table (a
// shift, a converter where the client's rate is not the radio's, the
// packets), each toward its own client. A quiet
// stream costs one receive and one send per datagram, as a plain blocking
// relay does; a busy one fewer receives. Nothing is allocated and no lock
// is taken per datagram. The radio socket is made blocking for that wait;
// its only sends are the two-byte "rr" and "ss".
//
// The hand-off. The event loop's thread gives commands (relay, format,
// resample, stop, quit) through one queue under a mutex: push, unlock, then
// raise a flag (an atomic). Each time recvmmsg returns, the stream's thread
// looks at the flag before it handles what it received; when it is raised,
// it swaps the queue out under the mutex and carries the commands out in
// order. So a command holds for every datagram that reaches the socket
// after it was given, and needs no wake-up of its own: the next datagram is
// one. A resampler is built (and run in) on the event loop's thread and
// handed over with its command; the stream's thread owns it from then on.
// Nothing else is shared but the counters (atomics the stream's thread
// stores once per batch and the event loop reads on its rate tick) and the
// radio socket's send, which the event loop uses for "rr" and "ss" (one
// thread may send on a socket while another receives on it).
//
// Loss on the way in. The radio socket asks the kernel for its drop count
// with each datagram (SO_RXQ_OVFL, ancillary data of the same recvmmsg);
// RadioLoss reads it and the radio's numbering, and tells how many
// datagrams were lost before each one, as counters. In the answering mode
// the stream then gets as many zero pairs (pairs per datagram as the
// datagram that followed holds) before the next real one, through the
// resampler where there is one, so that a client's sample count keeps to
// the wall clock and the converter's timing stays continuous; a loss of
// more than a second's worth is not filled, and the stream goes on from
// the next datagram, its packets numbered on. The default mode only
// counts. restartNumbering() (the event loop, as "rr" goes out) makes the
// next datagram a new start: an atomic count the stream's thread compares
// once per recvmmsg.
//
// Order at the end: halt() gives the quit command and shuts the radio
// socket's receiving side, which ends a wait for datagrams that may never
// come, and joins the thread, so nothing reaches the client afterwards;
// the radio socket still sends. close() halts and then closes the sockets;
// open() after close() starts afresh.
//
// Threads: the public functions belong to the event loop's thread.
#pragma once

#include "base/Bytes.h"
#include "base/SampleFormat.h"
#include "net/UdpSocket.h"
#include "stream/Channel.h"
#include "stream/ConverterCache.h"
#include "stream/FrequencyShift.h"
#include "stream/RadioLoss.h"
#include "stream/Resampler.h"
#include "stream/StreamRelay.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrolink {

// One client's channel as the event loop's side sets it up.
struct ChannelSettings {
    SampleFormat format;
    std::string address; // dotted IPv4
    std::uint16_t port = 0;
    std::uint32_t radioHz = 0;
    std::uint32_t clientHz = 0;
    double offsetHz = 0; // the client's frequency less the radio's actual centre
};

class DataPath {
public:
    // The largest UDP payload over IPv4 fits a slot, so every datagram is
    // read whole.
    static constexpr std::size_t kSlotSize = 65536;
    // Datagrams taken from the kernel in one call. Only the pages a datagram
    // touches become resident, so the slots cost little memory.
    static constexpr std::size_t kSlots = 32;
    // Room for each datagram's ancillary data (the kernel's drop count).
    static constexpr std::size_t kControlSize = 64;

    struct Settings {
        UdpSettings radio;  // the radio's data port, with the receive buffer
        UdpSettings client; // the client's data port (the answering mode re-aims it at each run)
    };

    // Channels in the answering mode's table: one per running client.
    static constexpr std::size_t kChannels = 16;
    // Converters handed back from the stream's thread at once, at most.
    static constexpr std::size_t kSpentRoom = 64;
    // The longest wait for a datagram before the commands are looked at.
    static constexpr int kPollMs = 100;

    struct Counters {
        std::uint64_t datagrams = 0;  // non-empty datagrams from the radio
        std::uint64_t packets = 0;    // packets sent toward clients
        std::uint64_t pairs = 0;      // I/Q pairs in the answering mode's packets, all channels
        std::uint64_t clipped = 0;    // values clamped after shifting or resampling
        std::uint64_t lostUnread = 0; // radio datagrams dropped at the socket: not read in time
        std::uint64_t lostGaps = 0;   // radio datagrams missing from its numbering
        std::uint64_t lostPairs = 0;  // the pairs those datagrams held
        std::uint64_t zeroPairs = 0;  // zero pairs each answering stream got in their place
    };

    explicit DataPath(Settings settings);
    ~DataPath();

    DataPath(const DataPath&) = delete;
    DataPath& operator=(const DataPath&) = delete;

    // Opens both sockets and starts the thread; false when either socket
    // could not be opened (the thread runs as long as the radio's does).
    bool open();
    // Stops and joins the thread, then closes the sockets.
    void close();
    // Stops and joins the thread; the sockets stay open.
    void halt();

    // "rr"/"ss" and the like, on the socket the stream comes in on.
    void sendToRadio(ByteView datagram) const { m_radio.send(datagram); }
    // The radio's stream starts afresh ("rr" is about to go out): the next
    // datagram's number is a new start, not a gap.
    void restartNumbering() { m_restarts.fetch_add(1, std::memory_order_release); }

    // Commands, carried out by the thread in the order given.
    // Default mode: every datagram from now on re-framed for the client.
    void relay();
    // Answering mode: a run for one client in a channel of the table
    // (slot < kChannels), in its format toward its address and port, at
    // clientHz samples per second from a radio delivering radioHz, shifted
    // by offsetHz; numbered from 0. False (and the channel closed) when the
    // address is not dotted IPv4 or no resampler can be made.
    bool openChannel(std::size_t slot, const ChannelSettings& settings);
    // A running channel's rates or offset changed with the radio: a new
    // shift and converter, its packets numbered on, zeros for the next
    // mutePairs radio pairs (the radio's old setting may still arrive).
    // False (and the channel closed) when no resampler can be made.
    bool rerateChannel(std::size_t slot, const ChannelSettings& settings, std::size_t mutePairs = 0);
    // A running channel's offset changed (its client retuned, the radio
    // stayed): from the next datagram on, its phase running on.
    void retuneChannel(std::size_t slot, double offsetHz, std::size_t mutePairs = 0);
    // Zeros in place of its samples while silent (its band is outside the
    // radio's), its sample count running on.
    void silenceChannel(std::size_t slot, bool silent);
    void closeChannel(std::size_t slot);
    // Nothing more toward any client until the next relay() or openChannel().
    void stop();
    // Lets the converters kept for reuse go, their memory back to the system
    // (nothing has run for a while).
    void releaseSpares();
    // Converters kept for reuse, those the stream's thread let go included.
    std::size_t spareConverters() const;
    std::uint64_t reusedConverters() const { return m_converters.reused(); }

    Counters counters() const;
    bool isRunning() const { return m_thread.joinable(); }
    std::uint16_t radioLocalPort() const { return m_radio.localPort(); }

private:
    struct Command {
        enum class Kind { Relay, Open, Rerate, Retune, Silence, Close, Stop, Quit };
        explicit Command(Kind k, std::size_t s = 0)
            : kind(k)
            , slot(s)
        {
        }
        Kind kind;
        std::size_t slot;
        SampleFormat format;
        sockaddr_in destination{};
        double offsetHz = 0;
        std::size_t mutePairs = 0;
        bool silent = false;
        std::unique_ptr<FrequencyShift> shift; // Open, Rerate
        std::unique_ptr<Resampler> resampler;  // Open, Rerate: none when the rates agree
    };
    enum class Stream { None, Relay, Channels };

    void post(Command command);
    // The shift and converter of a channel's settings, joined to that
    // channel; false when a converter is needed and cannot be made.
    bool prepare(std::size_t slot, const ChannelSettings& settings, Command& command);

    // The data thread's own.
    void run();
    bool applyCommands();                             // false on quit
    void spend(std::unique_ptr<Resampler> converter); // one a channel let go
    void reclaim();                                   // the event loop's: what the thread let go, into the cache
    void closeChannels();
    void publishCounters();
    void handle(std::size_t count); // the datagrams of one recvmmsg
    // Feeds n zero pairs to every channel, as if the radio had sent them,
    // in pieces of at most `piece` pairs (a datagram's: the shape the
    // converters were made ready for).
    void feedZeros(std::uint64_t pairs, std::size_t piece);
    void send(ByteView packet);
    void sendTo(ByteView packet, std::size_t pairs, const sockaddr_in& destination);

    UdpSocket m_radio;
    UdpSocket m_client;
    bool m_halted = false; // the radio socket receives no more until close()
    std::thread m_thread;

    // Converters kept for reuse (the event loop's), and those the thread
    // let go: m_spent under m_queueLock, m_spentHere the thread's,
    // m_reclaimed the event loop's.
    ConverterCache m_converters;
    std::vector<std::unique_ptr<Resampler>> m_spent;
    std::vector<std::unique_ptr<Resampler>> m_spentHere;
    std::vector<std::unique_ptr<Resampler>> m_reclaimed;

    // The hand-off.
    mutable std::mutex m_queueLock;
    std::vector<Command> m_queue; // guarded by m_queueLock
    std::atomic<bool> m_commandsWaiting{false};
    std::atomic<std::uint64_t> m_datagrams{0};
    std::atomic<std::uint64_t> m_packets{0};
    std::atomic<std::uint64_t> m_pairs{0};
    std::atomic<std::uint64_t> m_clipped{0};
    std::atomic<std::uint64_t> m_lostUnread{0};
    std::atomic<std::uint64_t> m_lostGaps{0};
    std::atomic<std::uint64_t> m_lostPairs{0};
    std::atomic<std::uint64_t> m_zeroPairs{0};
    std::atomic<std::uint32_t> m_restarts{0};  // restartNumbering() calls
    std::atomic<std::uint32_t> m_fillLimit{0}; // a second's pairs at the radio's rate of the channels

    // Touched by the data thread only, while it runs.
    std::vector<Command> m_taken;
    Stream m_stream = Stream::None;
    StreamRelay m_relay;
    std::array<Channel, kChannels> m_channels;
    std::uint64_t m_datagramCount = 0;
    std::uint64_t m_packetCount = 0;
    std::uint64_t m_pairCount = 0;
    RadioLoss m_loss;
    std::uint32_t m_restartsSeen = 0;
    std::uint64_t m_lostPairCount = 0;
    std::uint64_t m_zeroPairCount = 0;
    std::unique_ptr<std::int32_t[]> m_iq; // one datagram's pairs, unpacked
    bool m_unpack = false;                // some channel shifts or converts them
    std::unique_ptr<std::uint8_t[]> m_slots;
    iovec m_slotVectors[kSlots] = {};
    mmsghdr m_messages[kSlots] = {};
    alignas(cmsghdr) std::uint8_t m_control[kSlots][kControlSize] = {};
};

} // namespace ferrolink
