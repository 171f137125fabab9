// Receiving UDP datagrams in batches (recvmmsg where there is one): a frame arrives as a burst of packets, and one
// call for the burst costs far less than one call per packet. Used by one thread at a time.
#pragma once

#include "platform/page_buffer.h"
#include "platform/sockets.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vlnet {

struct Datagram {
    const uint8_t *data;
    size_t length;
    bool truncated; // longer than the slot: cut, not to be used
    const sockaddr_storage &sender;
};

class DatagramBatch {
public:
    static constexpr size_t kSlots = 32;
    static constexpr size_t kSlotBytes = 4096;

    DatagramBatch();
    // False when the slots could not be allocated.
    bool Ready() const { return !slots_.empty(); }
    // Waits for the first datagram (within the socket's receive time-out), then takes what else is
    // already there: the count received, or -1 with SocketError set.
    int Receive(int sock);
    Datagram At(int i) const;
    // A full batch: more is probably waiting.
    static bool Full(int got) { return got > 0 && static_cast<size_t>(got) == kSlots; }

private:
    PageBuffer<uint8_t> buffer_;
    std::array<DatagramSlot, kSlots> slots_{};
};

} // namespace vlnet
