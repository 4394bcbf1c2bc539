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
#include "net/UdpSocket.h"
#include "stream/PacketFormatter.h"
#include "stream/RadioLoss.h"
#include "base/SampleFormat.h"
#include "stream/StreamRelay.h"
#include "stream/Resampler.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrolink {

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
    // Zero pairs handed to the answering stream in one piece.
    static constexpr std::size_t kZeroPairs = 4096;

    struct Settings {
        UdpSettings radio;  // the radio's data port, with the receive buffer
        UdpSettings client; // the default mode's client data port
    };

    struct Counters {
        std::uint64_t datagrams = 0; // non-empty datagrams from the radio
        std::uint64_t packets = 0;   // packets sent toward the client
        std::uint64_t pairs = 0;     // I/Q pairs in the answering mode's packets
        std::uint64_t clipped = 0;   // values clamped after resampling
        std::uint64_t lostUnread = 0; // radio datagrams dropped at the socket: not read in time
        std::uint64_t lostGaps = 0;   // radio datagrams missing from its numbering
        std::uint64_t lostPairs = 0;  // the pairs those datagrams held
        std::uint64_t zeroPairs = 0;  // zero pairs the answering stream got in their place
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
    // Answering mode: a run in this format toward this client, at clientHz
    // samples per second from a radio delivering radioHz (resampled where
    // they differ); false (and nothing done) when the address is not dotted
    // IPv4 or no resampler can be made.
    bool format(SampleFormat format, const std::string& address, std::uint16_t port, std::uint32_t radioHz,
                std::uint32_t clientHz);
    // The radio now delivers radioHz, the client wants clientHz: a running
    // format() stream goes on with a fresh resampler, its packets numbered
    // on. Nothing happens when neither changed or no such stream runs.
    void setRates(std::uint32_t radioHz, std::uint32_t clientHz);
    // Nothing more toward the client until the next relay() or format().
    void stop();

    Counters counters() const;
    bool isRunning() const { return m_thread.joinable(); }
    std::uint16_t radioLocalPort() const { return m_radio.localPort(); }
    int radioReceiveBufferBytes() const { return m_radio.receiveBufferBytes(); }

private:
    struct Command {
        enum class Kind { Relay, Format, Resample, Stop, Quit };
        Kind kind = Kind::Stop;
        SampleFormat format;
        sockaddr_in destination{};
        std::unique_ptr<Resampler> resampler; // Format, Resample: none when the rates agree
    };
    enum class Stream { None, Relay, Format };

    void post(Command command);
    // A resampler for the running format() stream, or none where the rates
    // agree; false when one is needed and cannot be made.
    bool makeResampler(std::uint32_t radioHz, std::uint32_t clientHz, std::unique_ptr<Resampler>& resampler);

    // The data thread's own.
    void run();
    bool applyCommands(); // false on quit
    void useResampler(std::unique_ptr<Resampler> resampler);
    void publishCounters();
    void handle(std::size_t count); // the datagrams of one recvmmsg
    // Feeds n zero pairs to the answering stream, as if the radio had sent
    // them, in pieces of at most `piece` pairs (a datagram's: the shape the
    // resampler was made ready for).
    void feedZeros(std::uint64_t pairs, std::size_t piece);
    void send(ByteView packet);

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
    std::atomic<std::uint64_t> m_lostUnread{0};
    std::atomic<std::uint64_t> m_lostGaps{0};
    std::atomic<std::uint64_t> m_lostPairs{0};
    std::atomic<std::uint64_t> m_zeroPairs{0};
    std::atomic<std::uint32_t> m_restarts{0}; // restartNumbering() calls
    std::atomic<std::uint32_t> m_fillLimit{0}; // a second's pairs at the radio's rate of the format() stream

    // The event loop's own: the running format() stream, for a new rate.
    SampleFormat m_runFormat;
    std::uint32_t m_runRadioHz = 0;
    std::uint32_t m_runClientHz = 0; // 0: no format() stream

    // Touched by the data thread only, while it runs.
    std::vector<Command> m_taken;
    Stream m_stream = Stream::None;
    StreamRelay m_relay;
    PacketFormatter m_formatter;
    std::unique_ptr<Resampler> m_resampler;
    std::uint64_t m_datagramCount = 0;
    std::uint64_t m_packetCount = 0;
    std::uint64_t m_pairCount = 0;
    std::uint64_t m_clippedBefore = 0; // by resamplers already gone
    RadioLoss m_loss;
    std::uint32_t m_restartsSeen = 0;
    std::uint64_t m_lostPairCount = 0;
    std::uint64_t m_zeroPairCount = 0;
    std::unique_ptr<std::int32_t[]> m_iq; // one datagram's pairs, unpacked
    std::unique_ptr<std::uint8_t[]> m_slots;
    iovec m_slotVectors[kSlots] = {};
    mmsghdr m_messages[kSlots] = {};
    alignas(cmsghdr) std::uint8_t m_control[kSlots][kControlSize] = {};
};

} // namespace ferrolink
