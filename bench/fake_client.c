/*
 * fake_client: the SDR-IP client's data port in the relay benchmark.
 *
 * Binds UDP 127.0.0.1:50 (or --data-port), prints "ready", receives until every one of the
 * --count radio datagrams has arrived (then 20 ms more, for a last doubled
 * packet), until nothing came for --idle-ms, or until --timeout-ms, and
 * prints one line of key=value figures starting with "result".
 *
 * --mode sdrip: packets from a framing relay, 1444 bytes:
 *   offset 0  A4 85                  header
 *   offset 2  sequence number        16-bit little-endian, one per packet sent
 *   offset 4  radio bytes 2 ..       index (4 bytes), send time (8 bytes), filler
 * Checked: length and header (bad_frames), each sequence number one more
 * than the last (seq_gaps), and the doubling: the relay sends every 24th
 * datagram twice, so the packets numbered 25, 50, 75, ... are byte copies of
 * the packet before them with the next number (dup_pairs when right,
 * dup_errors for a missing, unexpected or different copy).
 * --mode plain: radio datagrams forwarded unchanged (1442 bytes, index at 2).
 * --mode answer24 and answer16: Ferrolink's answering mode. After "ready"
 *   the client connects to the control port (TCP 127.0.0.1:50, retried for
 *   up to 10 s), asks for the stream with the run request
 *   08 00 18 00 80 02 80 00 (24-bit samples, large packets) or
 *   08 00 18 00 80 02 00 00 (16-bit), reads its 8-byte echo and prints
 *   "running". Sequence numbers start at 0 and go on 65535, 1, 2, ...;
 *   nothing is sent twice.
 *   answer24: packets of 1444 bytes, A4 85, the sequence number, 240 pairs.
 *     One radio datagram carries 240 pairs, so each packet holds exactly
 *     one datagram's samples, which are its bytes 2 .. 1441 unchanged: the
 *     radio's index and send time sit at offset 4 as in --mode sdrip, and
 *     loss and latency are taken the same way.
 *   answer16: packets of 1028 bytes, 04 84, the sequence number, 256 pairs
 *     of 16-bit samples re-packed from the radio's 24-bit ones, so the
 *     radio's index and send time do not survive: checked are length,
 *     header and sequence; loss is counted from the packets missing at the
 *     end, in radio datagrams (240 pairs each); no latency is taken.
 *
 *   --sample-rate R: before the run request the client sets the sample
 *     rate (09 00 B8 00 00 and R as 4 bytes, little-endian) and reads the
 *     9-byte reply, which must say R. Where R is a rate the radio runs at,
 *     the samples pass through and everything above holds.
 *   --frequency F: before the run request the client sets its frequency
 *     (0A 00 20 00 00, F as 5 bytes) and reads the 10-byte echo. With
 *     several clients on one radio, the first one's frequency is where the
 *     radio sits; the others' are shifted to the middle of their streams.
 *   --data-port P: the client binds UDP 127.0.0.1:P instead of port 50
 *     and, before the run request, names it (0A 00 C5 00, four zero
 *     address bytes, P as 2 bytes) and reads the echo: so several clients
 *     on one computer each get a stream of their own.
 *   --packets N (with --sample-rate, where Ferrolink resamples): the
 *     packets no longer carry radio datagrams, so they are checked as in
 *     answer16 (length, header, sequence) and the client stops 20 ms after
 *     the N-th. N is what the driver expects from the radio's pairs at the
 *     two rates, less the converter's delay; a shortfall is counted as
 *     lost radio datagrams (count / N per packet, rounded up).
 *
 * drops= is what this socket itself dropped (SO_RXQ_OVFL): when it is not
 * 0, the reader fell behind and the run says nothing about the relay.
 * Loss counts radio indices never seen; latency is receive time minus the
 * radio's send time (same host, same CLOCK_MONOTONIC) of each index's first
 * arrival, reported as p50/p99/max in microseconds.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "wire.h"

enum { kPacketSize = kWire24LargeSize, kRadioSize = kWireRadioDatagramSize, kMaxDatagram = 65536 };
enum { kAnswerPacketSize = kWire16LargeSize, kAnswerPairs = kWire16LargePairs, kRadioPairs = kWireRadioPairs };
enum Mode { kSdrIp, kPlain, kAnswer24, kAnswer16 };
static const char *const kModeNames[] = {"sdrip", "plain", "answer24", "answer16"};

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static int cmp_u64(const void *a, const void *b)
{
    uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
    return (x > y) - (x < y);
}

/* Nearest-rank percentile of a sorted array, in microseconds. */
static double pct_us(const uint64_t *v, long n, double q)
{
    if (n == 0) return -1;
    long rank = (long)((double)n * q + 0.999999);
    if (rank < 1) rank = 1;
    return (double)v[rank - 1] / 1000.0;
}

/* The answering mode's sequence number after seq: 65535 is followed by 1. */
static long next_answer_seq(long seq)
{
    return seq == 0xFFFF ? 1 : seq + 1;
}

/* Sends a message and reads a reply of the same length; returns whether
 * the reply is the expected bytes. */
static int transact(int tcp, const uint8_t *message, const uint8_t *reply, size_t size)
{
    uint8_t got_bytes[16];
    size_t got = 0;
    if (send(tcp, message, size, MSG_NOSIGNAL) != (ssize_t)size)
        return 0;
    while (got < size) {
        const ssize_t n = recv(tcp, got_bytes + got, size - got, 0);
        if (n <= 0) return 0;
        got += (size_t)n;
    }
    return memcmp(got_bytes, reply, size) == 0;
}

/* What the client asks of the answering mode before its run; 0: not asked. */
struct Settings {
    long sample_rate;
    long frequency;
    long data_port;
};

/* Connects to the answering control port, sends the sets asked for (rate,
 * frequency, data port, in that order) and asks for the stream; the
 * connection stays open (closing it would stop the stream). */
static int request_stream(const uint8_t kRunRequest[8], const struct Settings *settings)
{
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(kWireControlPort)};
    inet_pton(AF_INET, WIRE_CLIENT_HOST, &to.sin_addr);
    for (int attempt = 0; attempt < 500; ++attempt) {
        int tcp = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(tcp, (struct sockaddr *)&to, sizeof to) == 0) {
            struct timeval limit = {.tv_sec = 5, .tv_usec = 0};
            setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            if (settings->sample_rate > 0) {
                /* The reply is the same message with the rate served. */
                uint8_t set[9];
                memcpy(set, kWireSampleRateSet, sizeof kWireSampleRateSet);
                put_le(set + sizeof kWireSampleRateSet, (uint64_t)settings->sample_rate, 4);
                if (!transact(tcp, set, set, sizeof set))
                    return -1;
            }
            if (settings->frequency > 0) {
                uint8_t set[10];
                memcpy(set, kWireFrequencySet, sizeof kWireFrequencySet);
                put_le(set + sizeof kWireFrequencySet, (uint64_t)settings->frequency, 5);
                if (!transact(tcp, set, set, sizeof set))
                    return -1;
            }
            if (settings->data_port > 0) {
                uint8_t set[10];
                memcpy(set, kWireDataPortSet, sizeof kWireDataPortSet);
                put_le(set + sizeof kWireDataPortSet, (uint64_t)settings->data_port, 2);
                if (!transact(tcp, set, set, sizeof set))
                    return -1;
            }
            return transact(tcp, kRunRequest, kRunRequest, 8) ? tcp : -1;
        }
        close(tcp);
        usleep(20000);
    }
    return -1;
}

int main(int argc, char **argv)
{
    enum Mode mode = kSdrIp;
    long count = 8000, timeout_ms = 30000, idle_ms = 500, rcvbuf = 8 << 20;
    long expected_packets = 0; /* answering mode: packets expected when resampled */
    struct Settings settings = {0, 0, 0};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--mode")) {
            int known = 0;
            for (int m = 0; m < 4; ++m)
                if (!strcmp(argv[i + 1], kModeNames[m])) { mode = (enum Mode)m; known = 1; }
            if (!known) { fprintf(stderr, "fake_client: unknown mode %s\n", argv[i + 1]); return 2; }
        }
        else if (!strcmp(argv[i], "--count")) count = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--timeout-ms")) timeout_ms = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--idle-ms")) idle_ms = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--rcvbuf")) rcvbuf = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--sample-rate")) settings.sample_rate = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--frequency")) settings.frequency = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--data-port")) settings.data_port = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--packets")) expected_packets = atol(argv[i + 1]);
        else { fprintf(stderr, "fake_client: unknown option %s\n", argv[i]); return 2; }
    }
    if (count <= 0) { fprintf(stderr, "fake_client: bad count\n"); return 2; }
    const int answer = mode == kAnswer24 || mode == kAnswer16;
    const int asks = settings.sample_rate || settings.frequency || settings.data_port || expected_packets;
    if (expected_packets < 0 || (asks && !answer)) {
        fprintf(stderr, "fake_client: --sample-rate, --frequency, --data-port and --packets are for the "
                        "answering mode\n");
        return 2;
    }
    if (settings.data_port < 0 || settings.data_port > 65535 || settings.frequency < 0) {
        fprintf(stderr, "fake_client: bad data port or frequency\n");
        return 2;
    }
    const uint16_t data_port = settings.data_port ? (uint16_t)settings.data_port : (uint16_t)kWireClientDataPort;
    /* Packets that carry no radio index: counted, not matched to datagrams. */
    const int counted = mode == kAnswer16 || expected_packets > 0;
    const int doubled = mode == kSdrIp;      /* every 25th packet a copy of the one before */
    const int framed = mode != kPlain;       /* header and sequence number in front */
    /* What a packet carrying one radio datagram looks like (not answer16). */
    const long packet_size = framed ? kPacketSize : kRadioSize;
    const int off = framed ? kWirePacketHeaderSize : kWireRadioHeaderSize; /* where the radio's index sits */

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    /* A deep queue here, so that loss is the relay's and not this reader's. */
    int size = (int)rcvbuf;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    struct timeval tick = {.tv_sec = 0, .tv_usec = 10000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    int on = 1; /* the kernel reports, with each datagram, how many this socket has dropped */
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    struct sockaddr_in sa = {.sin_family = AF_INET, .sin_port = htons(data_port)};
    inet_pton(AF_INET, WIRE_CLIENT_HOST, &sa.sin_addr);
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        fprintf(stderr, "fake_client: bind %s:%u: %s\n", WIRE_CLIENT_HOST, data_port, strerror(errno));
        return 2;
    }
    printf("ready\n");
    fflush(stdout);
    int control_fd = -1;
    if (answer) {
        control_fd = request_stream(mode == kAnswer24 ? kWireRunRequest24 : kWireRunRequest16, &settings);
        if (control_fd < 0) {
            fprintf(stderr, "fake_client: no answer, or not the one asked for, on TCP %s:%d\n", WIRE_CLIENT_HOST,
                    kWireControlPort);
            return 2;
        }
        printf("running\n");
        fflush(stdout);
    }
    const long counted_packets = expected_packets > 0 ? expected_packets : count * kRadioPairs / kAnswerPairs;

    uint8_t *seen = calloc((size_t)count, 1);
    uint64_t *lat = malloc((size_t)count * sizeof *lat);
    static uint8_t bufs[2][kMaxDatagram];
    int cur = 0;
    long prev_len = -1, unique = 0, packets = 0, bad_frames = 0, seq_gaps = 0;
    long dup_pairs = 0, dup_errors = 0, reordered = 0, max_index = -1;
    long first_seq = -1, prev_seq = -1;
    uint64_t ext_seq = 0, prev_ext = 0; /* sequence numbers unwrapped beyond 16 bits */
    const uint64_t start = now_ns();
    uint64_t last_rx = 0;
    uint32_t drops = 0; /* datagrams dropped at this socket's full queue: the client's loss, not the relay's */
    union {
        char buf[CMSG_SPACE(sizeof(uint32_t))];
        struct cmsghdr align;
    } control;

    for (;;) {
        struct iovec iov = {.iov_base = bufs[cur], .iov_len = kMaxDatagram};
        struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1, .msg_control = control.buf,
                             .msg_controllen = sizeof control.buf};
        ssize_t n = recvmsg(fd, &msg, 0);
        const uint64_t t = now_ns();
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) break;
            if (t - start > (uint64_t)timeout_ms * 1000000u) break;
            if (last_rx && unique == count && t - last_rx > 20000000u) break;
            if (counted && last_rx && packets - bad_frames >= counted_packets && t - last_rx > 20000000u) break;
            if (last_rx && t - last_rx > (uint64_t)idle_ms * 1000000u) break;
            continue;
        }
        last_rx = t;
        ++packets;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL)
                memcpy(&drops, CMSG_DATA(c), sizeof drops);
        const uint8_t *p = bufs[cur];
        const int header_ok = mode == kAnswer16 ? n == kAnswerPacketSize && memcmp(p, kWire16LargeHeader, 2) == 0
                              : framed         ? n == packet_size && memcmp(p, kWire24LargeHeader, 2) == 0
                                               : n == packet_size;
        if (!header_ok) {
            ++bad_frames;
            continue;
        }
        if (answer) {
            const long seq = (long)get_le(p + 2, 2);
            if (first_seq < 0)
                first_seq = seq;
            else if (seq != next_answer_seq(prev_seq))
                ++seq_gaps;
            prev_seq = seq;
            if (counted)
                continue; /* re-packed or resampled samples: no index, no send time */
        }
        const long index = (long)get_le(p + off, 4);
        const uint64_t sent = get_le(p + off + 4, 8);
        if (index < 0 || index >= count) { ++bad_frames; continue; }
        int expected_copy = 0;
        if (doubled) {
            const long seq = (long)get_le(p + 2, 2);
            if (first_seq < 0) {
                first_seq = seq;
                ext_seq = (uint64_t)seq;
            } else {
                const uint64_t step = (uint64_t)((seq - (long)(ext_seq & 0xFFFF)) & 0xFFFF);
                if (step != 1) ++seq_gaps;
                ext_seq += step;
            }
            if (ext_seq % (kWireDuplicateEvery + 1) == 0) {
                expected_copy = 1;
                if (prev_len == n && prev_ext + 1 == ext_seq && !memcmp(bufs[cur ^ 1] + kWirePacketHeaderSize, p + kWirePacketHeaderSize, (size_t)n - kWirePacketHeaderSize))
                    ++dup_pairs;
                else
                    ++dup_errors;
            }
            prev_ext = ext_seq;
        }
        if (seen[index]) {
            if (!expected_copy) ++dup_errors;
        } else {
            seen[index] = 1;
            lat[unique++] = t - sent;
            if (index < max_index) ++reordered;
            else max_index = index;
        }
        prev_len = n;
        cur ^= 1;
    }

    long timed = unique; /* latencies taken */
    if (mode == kAnswer16 && !expected_packets) {
        /* Whole radio datagrams' worth of pairs that never arrived. */
        const long missing_pairs = (counted_packets - (packets - bad_frames)) * kAnswerPairs;
        unique = count - (missing_pairs > 0 ? (missing_pairs + kRadioPairs - 1) / kRadioPairs : 0);
        timed = 0;
    } else if (counted) {
        /* Resampled: each missing packet stands for count / N radio datagrams. */
        const long missing = counted_packets - (packets - bad_frames);
        unique = count - (missing > 0 ? (missing * count + counted_packets - 1) / counted_packets : 0);
        timed = 0;
    }
    if (control_fd >= 0)
        close(control_fd);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    qsort(lat, (size_t)timed, sizeof *lat, cmp_u64);
    printf("result mode=%s count=%ld packets=%ld unique=%ld lost=%ld bad_frames=%ld first_seq=%ld seq_gaps=%ld "
           "dup_pairs=%ld dup_errors=%ld reordered=%ld lat_p50_us=%.1f lat_p99_us=%.1f lat_max_us=%.1f cpu_us=%ld drops=%u\n",
           kModeNames[mode], count, packets, unique, count - unique, bad_frames, first_seq, seq_gaps,
           dup_pairs, dup_errors, reordered, pct_us(lat, timed, 0.50), pct_us(lat, timed, 0.99),
           timed ? (double)lat[timed - 1] / 1000.0 : -1.0,
           ru.ru_utime.tv_sec * 1000000L + ru.ru_utime.tv_usec + ru.ru_stime.tv_sec * 1000000L + ru.ru_stime.tv_usec,
           drops);
    fflush(stdout);
    free(seen);
    free(lat);
    close(fd);
    return 0;
}
