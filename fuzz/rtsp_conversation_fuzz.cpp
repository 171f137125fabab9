// A conversation fed with arbitrary answers: the first byte chooses the transport (bit 0), the
// rest is the answers in turn, separated by NUL bytes. Whatever they say, an attempt sends at
// most five requests (DESCRIBE twice, two SETUPs, PLAY), ends or waits for an answer, and every
// request is one header block that ends once, at its end. (A track address is the server's own
// text from its description and is sent as it stands; header values never hold a line end, as
// rtsp_answer_fuzz checks.)
#include "net/rtsp_conversation.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
using Step = rtsp::Conversation::Step;

constexpr size_t kMaxRequests = 5;

void CheckRequest(const std::string &request) {
    if (request.size() < 4 || request.find("\r\n\r\n") != request.size() - 4 ||
        request.find_first_of(" \r\n") < 4) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int transport = data[0] & 1;
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<std::string_view> answers;
    for (size_t at = 0; at <= rest.size();) {
        const size_t end = std::min(rest.find('\0', at), rest.size());
        answers.push_back(rest.substr(at, end - at));
        at = end + 1;
    }

    rtsp::Conversation conversation("rtsp://192.0.2.10:554/1", transport, "admin", "12345");
    size_t next = 0;
    size_t requests = 0;
    Step last = Step::Receive;
    // Each turn sends, binds or takes an answer; a conversation that does none of these for
    // this many turns is stuck.
    for (size_t turns = 0;; ++turns) {
        if (turns > 4 * answers.size() + 16) {
            std::abort();
        }
        const rtsp::Conversation::Action action = conversation.Next();
        last = action.step;
        if (action.step == Step::Send) {
            if (++requests > kMaxRequests) {
                std::abort();
            }
            CheckRequest(action.request);
        } else if (action.step == Step::Receive) {
            if (next == answers.size()) {
                break;
            }
            conversation.Take(answers[next++]);
        } else if (action.step == Step::BindVideo || action.step == Step::BindAudio) {
            if (transport != 0) {
                std::abort(); // only RTP over UDP binds ports
            }
            conversation.Bound(action.step == Step::BindVideo ? 1600 : 1800);
        } else {
            break;
        }
    }
    if (last != Step::Receive && conversation.Next().step != last) {
        std::abort(); // an ended attempt stays ended
    }
    if (last == Step::Playing) {
        CheckRequest(conversation.KeepAlive());
        CheckRequest(conversation.Teardown());
        while (next < answers.size() && conversation.Next().step == Step::Receive) {
            conversation.Take(answers[next++]);
        }
        const Step closing = conversation.Next().step;
        if (closing != Step::Receive && closing != Step::Closed && closing != Step::Failed) {
            std::abort();
        }
    }
    return 0;
}
