/*
 * fake_radio: the radio's side of the relay benchmark.
 *
 * Binds UDP 192.168.2.196:48247 (stream) and 192.168.2.196:48248 (control
 * blocks, swallowed unread), prints "ready", waits for the two-byte "rr" and
 * prints "rr <addr>:<port>", then waits for a line "go" on standard input and
 * sends --count datagrams of 1442 bytes at --rate per second to the sender of
 * "rr". It prints one "done ..." line and exits.
 *
 * Datagram layout (little-endian):
 *   offset 0   1 byte   sequence number, i modulo 256, as the radio numbers them
 *   offset 1   1 byte   status, 0 (a relay overwrites both with its own number)
 *   offset 2   4 bytes  index, 0 .. count-1
 *   offset 6   8 bytes  send time, CLOCK_MONOTONIC nanoseconds
 *   offset 14  rest     fixed filler pattern
 *
 * Pacing uses absolute deadlines (start + i / rate): sleep until shortly
 * before each deadline, then spin to it; a late datagram goes out at once,
 * so the average rate holds even when single sends slip.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "wire.h"

enum { kDatagramSize = kWireRadioDatagramSize, kWaitMs = 20000 };

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static int bind_udp(const char *addr, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sa = {.sin_family = AF_INET, .sin_port = htons(port)};
    inet_pton(AF_INET, addr, &sa.sin_addr);
    if (fd < 0 || bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        fprintf(stderr, "fake_radio: bind %s:%u: %s\n", addr, port, strerror(errno));
        exit(2);
    }
    return fd;
}

int main(int argc, char **argv)
{
    double rate = 4000;
    long count = 8000;
    long spin_ns = 5000;
    int rt_priority = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--rate")) rate = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--count")) count = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--spin-us")) spin_ns = atol(argv[i + 1]) * 1000;
        else if (!strcmp(argv[i], "--rt")) rt_priority = atoi(argv[i + 1]);
        else { fprintf(stderr, "fake_radio: unknown option %s\n", argv[i]); return 2; }
    }
    if (rate <= 0 || count <= 0) { fprintf(stderr, "fake_radio: bad rate/count\n"); return 2; }
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); /* wake from sleeps without the default 50 us slack */
    /* A real radio's pacing does not depend on the host's load: with --rt the
     * sender runs under SCHED_FIFO, so other work cannot delay its deadlines. */
    struct sched_param sp = {.sched_priority = rt_priority};
    if (rt_priority > 0 && sched_setscheduler(0, SCHED_FIFO, &sp) != 0)
        fprintf(stderr, "fake_radio: SCHED_FIFO: %s (pacing may suffer)\n", strerror(errno));

    int data = bind_udp(WIRE_RADIO_HOST, kWireRadioDataPort);
    int control = bind_udp(WIRE_RADIO_HOST, kWireRadioControlPort);
    printf("ready\n");
    fflush(stdout);

    /* Wait (bounded) for "rr"; anything else is ignored. */
    struct sockaddr_in peer;
    socklen_t peer_len;
    char buf[64];
    for (;;) {
        struct pollfd pfd = {.fd = data, .events = POLLIN};
        if (poll(&pfd, 1, kWaitMs) <= 0) { fprintf(stderr, "fake_radio: no \"rr\"\n"); return 3; }
        peer_len = sizeof peer;
        ssize_t n = recvfrom(data, buf, sizeof buf, 0, (struct sockaddr *)&peer, &peer_len);
        if (n == 2 && memcmp(buf, WIRE_START, 2) == 0) break;
    }
    char peer_text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof peer_text);
    printf("rr %s:%u\n", peer_text, ntohs(peer.sin_port));
    fflush(stdout);
    if (connect(data, (struct sockaddr *)&peer, peer_len) != 0) { perror("fake_radio: connect"); return 2; }

    struct pollfd in = {.fd = STDIN_FILENO, .events = POLLIN};
    if (poll(&in, 1, kWaitMs) <= 0 || !fgets(buf, sizeof buf, stdin) || strncmp(buf, "go", 2) != 0) {
        fprintf(stderr, "fake_radio: no \"go\"\n");
        return 3;
    }

    uint8_t dgram[kDatagramSize];
    for (int i = 0; i < kDatagramSize; ++i)
        dgram[i] = (uint8_t)(i * 7 + 3);
    const double period_ns = 1e9 / rate;
    const uint64_t start = now_ns() + 1000000; /* first deadline 1 ms from now */
    uint64_t late_sum = 0, late_max = 0, late_over_1ms = 0, send_errors = 0;
    for (long i = 0; i < count; ++i) {
        const uint64_t deadline = start + (uint64_t)((double)i * period_ns);
        uint64_t t = now_ns();
        if (t + (uint64_t)spin_ns < deadline) {
            uint64_t wake = deadline - (uint64_t)spin_ns;
            struct timespec ts = {.tv_sec = (time_t)(wake / 1000000000u), .tv_nsec = (long)(wake % 1000000000u)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {}
        }
        while ((t = now_ns()) < deadline) {}
        late_sum += t - deadline;
        if (t - deadline > late_max) late_max = t - deadline;
        if (t - deadline > 1000000) ++late_over_1ms;
        dgram[0] = (uint8_t)i;
        dgram[1] = 0;
        put_le(dgram + 2, (uint64_t)i, 4);
        put_le(dgram + 6, t, 8);
        if (send(data, dgram, sizeof dgram, 0) != (ssize_t)sizeof dgram) ++send_errors;
    }
    const uint64_t elapsed = now_ns() - start;
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    printf("done sent=%ld elapsed_ns=%llu late_mean_ns=%llu late_max_ns=%llu late_over_1ms=%llu send_errors=%llu cpu_us=%ld\n", count,
           (unsigned long long)elapsed, (unsigned long long)(late_sum / (uint64_t)count), (unsigned long long)late_max, (unsigned long long)late_over_1ms,
           (unsigned long long)send_errors, ru.ru_utime.tv_sec * 1000000L + ru.ru_utime.tv_usec +
                                                ru.ru_stime.tv_sec * 1000000L + ru.ru_stime.tv_usec);
    fflush(stdout);
    close(control);
    close(data);
    return 0;
}
