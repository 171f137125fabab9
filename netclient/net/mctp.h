// The control protocol's text handling, as pure code: reading lines, reading the "@n@n..." field
// lines, building the command messages and judging their answers, the relay channel answer, and
// cutting the event channel's byte stream into messages. Malformed text gives false or nothing;
// nothing here reads or writes outside the given buffers.
#pragma once

#include "vlnet.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlnet {

// A reading position in a NUL-terminated text.
struct LineCursor {
    const char *text = nullptr;
    uint32_t pos = 0;
    uint32_t len = 0;

    void Attach(const char *t);
    // Lines ended by "\n" or by the end of the text; rewinds.
    int CountLines();
    // The next line, its "\n" included, NUL-terminated in dest (cut to destSize - 1 characters
    // when longer); false at the end.
    bool ReadLine(char *dest, size_t destSize);
};

// Reads up to `count` "@<decimal>" fields from the start of a line, as sscanf would with
// "@%d@%d..."; returns how many parsed. A number outside int32 stops the parse.
int ParseFields(std::string_view line, int32_t *out, int count);

// The messages of the device commands.
std::string MdMessage(int32_t op, int32_t channel);
std::string MdSaveMessage(int32_t channel, const MdInfo &info);
std::string AlarmStopMessage(int32_t alarm, int32_t channel);
std::string VideoParamMessage(int32_t op, int32_t channel, int32_t a, int32_t b, int32_t c);
std::string PtzMessage(int32_t channel, int32_t command, int32_t parameter);
std::string RelayQueryMessage(const char *host, int32_t channel, int32_t rtspPort, const char *user,
                              const char *password);
std::string LoginMessage(const char *sessionId, int32_t channel);
// The talk request; `codecValue` names the voice codec the client will send (2 G.711 µ-law,
// 16 G.726 at 32 kbit/s).
std::string TalkMessage(int32_t channel, int32_t codecValue);
inline constexpr char kKeepAlive[] = "CMD:ALIVE MCTP/1.0 CS\nEND\n";

// Answer checks: 3 lines, the second with at least `fields` numbers whose third is 1.
bool ResultAnswerOk(const char *answer, int fields);
// The MD read answer: 18 lines, the first holding "CMD:MD MCTP/1.0", then 16 region lines.
// Fills `info` line by line; false (with the lines read so far filled) when it does not hold.
bool ParseMdReadAnswer(const char *answer, MdInfo &info);
// The video parameters answer: 3 lines, the second with 5 numbers; the last three go out.
bool ParseVideoParamAnswer(const char *answer, int32_t values[3]);
// The login answer: 3 lines, the second with 3 numbers, the third of which is not 0.
bool LoginAnswerOk(const char *answer);
// The talk reply: exactly two lines, "CMD:TALK" in the first, "@a@b" at the start of the second.
// b = 1 accepts; a nonzero a says the device will send its own voice.
struct TalkReply {
    int32_t a = 0;
    int32_t b = 0;
};
std::optional<TalkReply> ParseTalkReply(const char *answer);
// The relay's channel: the number after "channel:" up to its "\n", when the answer also holds
// "SYSTEM OK\n"; nullopt for anything else. A number that does not parse gives 0.
std::optional<int32_t> ParseRelayAnswer(const char *answer);

// Cuts the event channel's stream into messages from "CMD" through "END\n". Text before a
// message or an "END\n" with no "CMD" before it is dropped; an incomplete message waits.
class EventFramer {
public:
    static constexpr size_t kCapacity = 4096;
    // Room for the next receive (bytes), and where it goes.
    size_t Room() const { return kCapacity - held; }
    char *Tail() { return buffer + held; }
    // Takes `n` received bytes and appends every complete message to `out`.
    void Received(size_t n, std::vector<std::string> &out);

private:
    char buffer[kCapacity + 1]{};
    size_t held = 0;
};

// What an event message means for the client.
struct MdEvent {
    uint32_t mask = 0;
    struct Region {
        int index;
        MdRegion rect;
    };
    std::vector<Region> regions;
};
enum class DeviceEventKind { Md, Alarm, BadAlarm, Other };
struct DeviceEvent {
    DeviceEventKind kind = DeviceEventKind::Other;
    MdEvent md;          // Md: regions that qualified and their mask
    bool notify = false; // Alarm: whether it is an alarm to report
    int32_t alarmValue = 0;
    bool mdUsed = false; // Md: whether the message had 1 to 16 field lines
};
DeviceEvent ParseEvent(const std::string &message);

} // namespace vlnet
