#include "datagram_batch.h"

namespace vlnet {

DatagramBatch::DatagramBatch() : slots_(kSlotBytes * kSlots) {
    if (slots_.empty()) {
        return;
    }
    for (size_t i = 0; i < kSlots; ++i) {
        vectors_[i] = {slots_.data() + i * kSlotBytes, kSlotBytes};
        messages_[i].msg_hdr.msg_iov = &vectors_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
        messages_[i].msg_hdr.msg_name = &senders_[i];
    }
}

int DatagramBatch::Receive(int sock) {
    for (size_t i = 0; i < kSlots; ++i) {
        messages_[i].msg_hdr.msg_namelen = sizeof senders_[i]; // the last receive shortened it
    }
    return recvmmsg(sock, messages_.data(), kSlots, MSG_WAITFORONE, nullptr);
}

Datagram DatagramBatch::At(int i) const {
    const auto slot = static_cast<size_t>(i);
    return Datagram{slots_.data() + slot * kSlotBytes, messages_[slot].msg_len,
                    (messages_[slot].msg_hdr.msg_flags & MSG_TRUNC) != 0, senders_[slot]};
}

} // namespace vlnet
