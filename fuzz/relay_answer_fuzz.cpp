// Any relay answer: reading the channel must stay inside the text.
#include "net/mctp.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string answer(reinterpret_cast<const char *>(data), size);
    vlnet::ParseRelayAnswer(answer.c_str());
    MdInfo info{};
    vlnet::ParseMdReadAnswer(answer.c_str(), info);
    int32_t values[3];
    vlnet::ParseVideoParamAnswer(answer.c_str(), values);
    vlnet::ResultAnswerOk(answer.c_str(), 8);
    vlnet::LoginAnswerOk(answer.c_str());
    return 0;
}
