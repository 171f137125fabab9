/*
 * Cuts one page buffer into 32 slots of 4096 bytes, lets a receive call fill them, and hands out
 * views that stay good only until the next receive.
 */
#include "datagram_batch.h"

namespace vlnet {

DatagramBatch::DatagramBatch() : buffer_(kSlotBytes * kSlots) {
    if (buffer_.empty()) {
        return;
    }
    for (size_t i = 0; i < kSlots; ++i) {
        slots_[i].data = buffer_.data() + i * kSlotBytes;
        slots_[i].capacity = kSlotBytes;
    }
}

int DatagramBatch::Receive(int sock) { return ReceiveDatagrams(sock, slots_); }

Datagram DatagramBatch::At(int i) const {
    const DatagramSlot &slot = slots_[static_cast<size_t>(i)];
    return Datagram{slot.data, slot.length, slot.truncated, slot.sender};
}

} // namespace vlnet
