// DataPath: the stream's own thread, from the radio's data port to the
// client.
//
// It owns the two sockets of the stream: RadioDataSocket, connected to the
// radio's data port ("rr" and "ss" go out on it, the I/Q datagrams come in
// on it), and ClientDataSocket, toward the client's data port. Its thread
// waits in recvmmsg on the radio socket, with no timeout, and takes every
// waiting datagram in that one call into fixed receive slots; it runs the
// stream's byte logic on each and sends the packets to the client:
// StreamRelay in the default mode; in the answering mode PacketFormatter,
// behind a Resampler where the client's rate is not the radio's. A quiet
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
// Order at the end: halt() gives the quit command and shuts the radio
// socket's receiving side, which ends a wait for datagrams that may never
// come, and joins the thread, so nothing reaches the client afterwards;
// the radio socket still sends. close() halts and then closes the sockets;
// open() after close() starts afresh.
//
// Threads: the public functions belong to the event loop's thread.
#pragma once

#include "base/Bytes.h"
#include "net/UdpSocket.h"
#include "stream/Channel.h"
#include "base/SampleFormat.h"
#include "stream/StreamRelay.h"
#include "stream/FrequencyShift.h"
#include "stream/Resampler.h"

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

    struct Settings {
        UdpSettings radio;  // the radio's data port, with the receive buffer
        UdpSettings client; // the client's data port (the answering mode re-aims it at each run)
    };

    // Channels in the answering mode's table: one per running client.
    static constexpr std::size_t kChannels = 16;

    struct Counters {
        std::uint64_t datagrams = 0; // non-empty datagrams from the radio
        std::uint64_t packets = 0;   // packets sent toward clients
        std::uint64_t pairs = 0;     // I/Q pairs in the answering mode's packets, all channels
        std::uint64_t clipped = 0;   // values clamped after shifting or resampling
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
        std::unique_ptr<FrequencyShift> shift;  // Open, Rerate
        std::unique_ptr<Resampler> resampler;   // Open, Rerate: none when the rates agree
    };
    enum class Stream { None, Relay, Channels };

    void post(Command command);
    // The shift and converter of a channel's settings, joined to that
    // channel; false when a converter is needed and cannot be made.
    bool prepare(std::size_t slot, const ChannelSettings& settings, Command& command);

    // The data thread's own.
    void run();
    bool applyCommands(); // false on quit
    void closeChannels();
    void publishCounters();
    void handle(std::size_t count); // the datagrams of one recvmmsg
    void send(ByteView packet);
    void sendTo(ByteView packet, std::size_t pairs, const sockaddr_in& destination);

    UdpSocket m_radio;
    UdpSocket m_client;
    bool m_halted = false; // the radio socket receives no more until close()
    std::thread m_thread;

    // The hand-off.
    std::mutex m_queueLock;
    std::vector<Command> m_queue; // guarded by m_queueLock
    std::atomic<bool> m_commandsWaiting{false};
    std::atomic<std::uint64_t> m_datagrams{0};
    std::atomic<std::uint64_t> m_packets{0};
    std::atomic<std::uint64_t> m_pairs{0};
    std::atomic<std::uint64_t> m_clipped{0};

    // Touched by the data thread only, while it runs.
    std::vector<Command> m_taken;
    Stream m_stream = Stream::None;
    StreamRelay m_relay;
    std::array<Channel, kChannels> m_channels;
    std::uint64_t m_datagramCount = 0;
    std::uint64_t m_packetCount = 0;
    std::uint64_t m_pairCount = 0;
    std::unique_ptr<std::int32_t[]> m_iq; // one datagram's pairs, unpacked
    std::unique_ptr<std::uint8_t[]> m_slots;
    iovec m_slotVectors[kSlots] = {};
    mmsghdr m_messages[kSlots] = {};
};

} // namespace ferrolink
