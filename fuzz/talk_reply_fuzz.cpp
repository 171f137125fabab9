// Any bytes as what a device answers a talk request: the reply is split from voice frames that
// came behind it, both parts must lie inside what was received and together be all of it, and the
// reply is read as the talk connection reads it (a C string).
#include "net/mctp.h"
#include "talk/talk_protocol.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string received(reinterpret_cast<const char *>(data), size);
    const vlnet::TalkReplyParts parts = vlnet::SplitTalkReply(received);
    const auto *begin = reinterpret_cast<const uint8_t *>(received.data());
    const auto *replyBegin = reinterpret_cast<const uint8_t *>(parts.reply.data());
    if (parts.reply.size() + parts.voice.size() != size ||
        (size > 0 && replyBegin != begin) ||
        (!parts.voice.empty() && parts.voice.data() != begin + parts.reply.size())) {
        std::abort();
    }
    if (!parts.voice.empty() && !vlnet::PassesVoiceHeaderTest(parts.voice)) {
        std::abort(); // only what begins like a voice frame goes to the receive thread
    }
    (void)vlnet::ParseTalkReply(std::string(parts.reply).c_str());
    return 0;
}
