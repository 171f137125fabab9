// What a SETUP answer says of the session and the transport: the Session header's token and
// time-out, and the Transport header's server port. Pure; any thread.
#pragma once

#include "net/rtsp_answer.h"

#include <cstdint>
#include <string>

namespace vlnet::rtsp {

// The whole token of the Session header up to ';' or a blank; empty when absent.
std::string ParseSessionId(const Answer &answer);
// The session time-out in seconds that a SETUP answer names (the "timeout" parameter of its
// Session header); 60 when it names none.
int ParseSessionTimeout(const Answer &answer);
bool NamesSessionTimeout(const Answer &answer);
// The first number of the Transport header's "server_port" parameter, 0 when absent.
uint16_t ParseServerPort(const Answer &answer);

} // namespace vlnet::rtsp
