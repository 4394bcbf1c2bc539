// ControlInputRig: the control server on loopback with a few raw TCP
// clients, driven by a fuzz input. Shared by the fuzz targets of the control
// input path; each target connects its own modules to server().chunkReceived
// and checks what they make of the bytes.
//
// Operations, read from the input until it ends:
//
//   byte h    client c = h % kClients
//             (h / kClients) % 8 == 7: c hangs up and connects again
//             (a request it was sending is cut off)
//             otherwise: a length byte L, then L bytes that c sends in one
//             write
//
// After each write the event loop runs until the server has passed all the
// bytes on; they must arrive whole and in order, in one or more chunks, or
// the rig aborts. The chunks of the write then go to the target's check.
#pragma once

#include "FuzzInput.h"

#include "net/TcpServer.h"

#include <functional>
#include <vector>

namespace ferrolink::fuzz {

class ControlInputRig {
public:
    static constexpr int kClients = 3;

    ControlInputRig();
    ~ControlInputRig();
    ControlInputRig(const ControlInputRig&) = delete;
    ControlInputRig& operator=(const ControlInputRig&) = delete;

    TcpServer& server() { return *m_server; }

    // client, the chunks the server made of that client's write
    using Check = std::function<void(int, const std::vector<Bytes>&)>;
    void run(const std::uint8_t* data, std::size_t size, const Check& check);

private:
    void connectClient(int index);
    void hangUp(int index);
    void deliver(int index, ByteView bytes, const Check& check);
    // Runs the event loop until done() holds; aborts after a few seconds.
    void pumpUntil(const std::function<bool()>& done, const char* what);

    std::unique_ptr<TcpServer> m_server;
    int m_fds[kClients] = {-1, -1, -1};
    std::vector<Bytes> m_chunks; // passed on since the last write
};

} // namespace ferrolink::fuzz
