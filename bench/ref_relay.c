/*
 * ref_relay: the smallest blocking relay, the benchmark's reference.
 *
 * One socket connected to the radio's data port 192.168.2.196:48247 sends
 * "rr" and receives the stream; one socket connected to 127.0.0.1:50 sends
 * the SDR-IP packets. Each datagram is received two bytes into the buffer,
 * so the packet is built in place: A4 85 goes in front, the 16-bit
 * little-endian sequence number (1, 2, ... one per packet sent) over the
 * radio's first two bytes. Every 24th datagram is sent twice, the copy with
 * the next number. SIGTERM or SIGINT sends "ss" and ends it. Default socket
 * buffers, no batching: what a plain C loop costs.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wire.h"

static volatile sig_atomic_t stop;

static void on_signal(int sig)
{
    (void)sig;
    stop = 1;
}

static int connected_udp(const char *addr, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sa = {.sin_family = AF_INET, .sin_port = htons(port)};
    inet_pton(AF_INET, addr, &sa.sin_addr);
    if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        fprintf(stderr, "ref_relay: connect %s:%u: %s\n", addr, port, strerror(errno));
        _exit(2);
    }
    return fd;
}

int main(void)
{
    /* No SA_RESTART: a signal ends the blocking recv with EINTR. */
    struct sigaction sa = {.sa_handler = on_signal};
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    int radio = connected_udp(WIRE_RADIO_HOST, kWireRadioDataPort);
    int client = connected_udp(WIRE_CLIENT_HOST, kWireClientDataPort);
    send(radio, WIRE_START, 2, 0);

    static uint8_t buf[2 + 65536];
    uint16_t seq = 0;
    unsigned pacing = 0;
    while (!stop) {
        ssize_t n = recv(radio, buf + 2, sizeof buf - 2, 0);
        if (n <= 0)
            continue; /* EINTR, a refused "rr" or an empty datagram: nothing to relay */
        memcpy(buf, kWire24LargeHeader, 2);
        const size_t len = (size_t)n + 2;
        const int copies = (++pacing == kWireDuplicateEvery) ? 2 : 1;
        if (copies == 2) pacing = 0;
        for (int c = 0; c < copies; ++c) {
            ++seq;
            buf[2] = (uint8_t)(seq & 0xFF);
            if (len > 3) buf[3] = (uint8_t)(seq >> 8);
            send(client, buf, len, 0);
        }
    }
    send(radio, WIRE_STOP, 2, 0);
    close(client);
    close(radio);
    return 0;
}
