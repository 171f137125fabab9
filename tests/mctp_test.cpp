// The control protocol's text handling: lines, fields, the exact command messages, answer checks,
// the relay answer, and the event channel's framing and messages.
#include "net/mctp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vlnet::DeviceEventKind;

// A newline ends a line, and text left after the last newline counts as one more, so "a\nb" and
// "a\nb\n" both give 2. ReadLine keeps the newline in what it returns.
TEST(LineCursor, CountsAndReadsLines) {
    struct Case {
        const char *text;
        int lines;
    };
    const Case cases[] = {{"", 0}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n\n", 2}};
    for (const Case &c : cases) {
        vlnet::LineCursor cursor;
        cursor.Attach(c.text);
        EXPECT_EQ(cursor.CountLines(), c.lines) << c.text;
    }
    vlnet::LineCursor cursor;
    cursor.Attach("first\nsecond");
    // Eight bytes hold seven characters and the terminator: "first\n" fits with its newline, while
    // the long line below is cut to "a very ".
    char line[8];
    ASSERT_TRUE(cursor.ReadLine(line, sizeof line));
    EXPECT_STREQ(line, "first\n");
    ASSERT_TRUE(cursor.ReadLine(line, sizeof line));
    EXPECT_STREQ(line, "second");
    EXPECT_FALSE(cursor.ReadLine(line, sizeof line));
    // Attaching again restarts a cursor that has just run out, so one cursor can serve several
    // texts.
    cursor.Attach("a very long line\n");
    ASSERT_TRUE(cursor.ReadLine(line, sizeof line)); // cut to the destination, terminated
    EXPECT_STREQ(line, "a very ");
    // A null text behaves like an empty one: no lines to count and none to read.
    cursor.Attach(nullptr);
    EXPECT_EQ(cursor.CountLines(), 0);
    EXPECT_FALSE(cursor.ReadLine(line, sizeof line));
}

// The result is how many numbers were read before the first one that failed. In "@1@x@3" the x
// ends the parse, so the 3 is not reached and the answer is 1.
TEST(ParseFields, ReadsLikeScanfWithinBounds) {
    struct Case {
        const char *line;
        int want;
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {"@1@2@3\n", 3, {1, 2, 3}},
        {"@1@-2@+3@\n", 3, {1, -2, 3}},
        {"@1@2\n", 2, {1, 2}},            // fewer than asked
        {"@1@x@3\n", 1, {1}},             // stops at what is not a number
        {"1@2@3\n", 0, {}},               // no leading @
        {"@2147483647@1@1", 3, {2147483647, 1, 1}},
        {"@2147483648@1@1", 0, {}},       // out of range stops the parse
        {"@-2147483648@0@0", 3, {INT32_MIN, 0, 0}},
        {"@99999999999999999999999@1", 0, {}},
    };
    for (const Case &c : cases) {
        int32_t out[3] = {};
        EXPECT_EQ(vlnet::ParseFields(c.line, out, 3), c.want) << c.line;
        // Just the numbers that were accepted are compared; what a stopped parse leaves in the
        // later slots is not pinned here.
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(out[i], c.values[i]) << c.line;
        }
    }
}

// Whole strings are compared because the separators matter as much as the values: the PTZ header
// has no CS, and the VCTRL field line ends in an extra @.
TEST(Messages, ExactBytes) {
    EXPECT_EQ(vlnet::MdMessage(2, 1), "CMD:MD MCTP/1.0 CS\n@2@1@0@0@0@0@0@0\nEND\n");
    // The arguments fill the second and third fields; the leading 1 is put there by the builder.
    EXPECT_EQ(vlnet::AlarmStopMessage(3, 1), "CMD:ALARM MCTP/1.0 CS\n@1@3@1\nEND\n");
    EXPECT_EQ(vlnet::VideoParamMessage(2, 0, 300, 255, -1),
              "CMD:VCTRL MCTP/1.0 CS\n@2@0@44@255@255@\nEND\n"); // low bytes
    EXPECT_EQ(vlnet::PtzMessage(1, 5, 30), "CMD:PTZ MCTP/1.0\n@1@5@30\nEND\n");
    EXPECT_EQ(vlnet::LoginMessage("12345678", 2), "CMD:ALIVE MCTP/1.0 CS\n@12345678@2\nEND\n");
    EXPECT_EQ(vlnet::RelayQueryMessage("10.0.0.9", 3, 554, "admin", "pw"),
              "SYSTEM QUERY KEY\nhost:10.0.0.9\nchannel:3\nrtsp port:554\nuser:admin\npsw:pw\n"
              "END\n");
    // Just the last region is filled, so a loop that stops one short loses the line checked below.
    MdInfo info{};
    info.enable[15] = 1;
    info.regions[15] = {1, 2, 3, 4};
    const std::string save = vlnet::MdSaveMessage(0, info);
    // rfind with position 0 can match only at the start, which makes this a prefix test: the
    // header, then region 0 with all its values zero.
    EXPECT_EQ(save.rfind("CMD:MD MCTP/1.0 CS\n@1@0@0@0@0@0@0@0\n", 0), 0u);
    EXPECT_NE(save.find("@1@0@15@1@1@2@3@4\nEND\n"), std::string::npos);
    // One header, 16 region lines and END make 18 newlines; regions that are not enabled are sent
    // too.
    EXPECT_EQ(std::count(save.begin(), save.end(), '\n'), 18);
}

TEST(Answers, ResultChecks) {
    // The second argument is how many numbers the field line must hold. The third number carries
    // the result, as the eight-number answer below passes with a 1 there and zeros after it.
    EXPECT_TRUE(vlnet::ResultAnswerOk("CMD:ALARM MCTP/1.0 CS\n@1@3@1\nEND\n", 3));
    EXPECT_FALSE(vlnet::ResultAnswerOk("CMD:ALARM MCTP/1.0 CS\n@1@3@0\nEND\n", 3));
    EXPECT_FALSE(vlnet::ResultAnswerOk("CMD:ALARM MCTP/1.0 CS\n@1@3@1\n", 3)); // 2 lines
    EXPECT_FALSE(vlnet::ResultAnswerOk("", 3));
    EXPECT_TRUE(vlnet::ResultAnswerOk("H\n@1@0@1@0@0@0@0@0\nEND\n", 8));
    EXPECT_FALSE(vlnet::ResultAnswerOk("H\n@1@0@1@0@0@0@0\nEND\n", 8)); // 7 numbers

    int32_t values[3];
    // The field line needs five numbers, and the last three are the values handed back, so
    // values[2] is the fifth. With four numbers the answer is refused.
    ASSERT_TRUE(vlnet::ParseVideoParamAnswer("H\n@1@0@10@20@30@\nEND\n", values));
    EXPECT_EQ(values[2], 30);
    EXPECT_FALSE(vlnet::ParseVideoParamAnswer("H\n@1@0@10@20@\nEND\n", values));

    // The two answers differ in the third number alone, so that is the one that decides the login.
    EXPECT_TRUE(vlnet::LoginAnswerOk("CMD:ALIVE MCTP/1.0 CS\n@0@1@1\nEND\n"));
    EXPECT_FALSE(vlnet::LoginAnswerOk("CMD:ALIVE MCTP/1.0 CS\n@0@1@0\nEND\n"));
}

// The 16 region lines count only between a header and an END, 18 lines in all. Each holds eight
// numbers: the region index is the third, its enable flag the fourth, and the rectangle the last
// four.
TEST(Answers, MdReadNeedsEighteenLines) {
    std::string answer = "CMD:MD MCTP/1.0 CS\n";
    for (int i = 0; i < 16; ++i) {
        // The enable flag and the left edge depend on the index, so a line stored under the wrong
        // region shows up: region 3 is enabled and region 7 has left 7.
        answer += "@2@0@" + std::to_string(i) + "@" + std::to_string(i % 2) + "@" +
                  std::to_string(i) + "@10@20@30\n";
    }
    MdInfo info{};
    ASSERT_TRUE(vlnet::ParseMdReadAnswer((answer + "END\n").c_str(), info));
    EXPECT_EQ(info.enable[3], 1);
    EXPECT_EQ(info.regions[7].left, 7);
    EXPECT_EQ(info.regions[7].bottom, 30);
    // All 16 region lines are present but END is not. Left would be 7 if lines were stored before
    // the count was checked.
    MdInfo untouched{};
    EXPECT_FALSE(vlnet::ParseMdReadAnswer(answer.c_str(), untouched)); // 17 lines
    EXPECT_EQ(untouched.regions[7].left, 0);
    EXPECT_FALSE(vlnet::ParseMdReadAnswer("", untouched));
}

// The optional keeps a refused answer apart from channel 0, which is also what an unreadable
// number gives; a caller must test for a value before using the channel.
TEST(Answers, RelayChannel) {
    struct Case {
        const char *answer;
        std::optional<int32_t> want;
    };
    const Case cases[] = {
        {"SYSTEM OK\nchannel:7\n", 7},
        {"SYSTEM OK\nchannel:7", std::nullopt}, // no "\n" after the number
        {"SYSTEM OK\nchannel:x\n", 0},          // a number that does not parse gives 0
        {"SYSTEM OK\nchannel:0\n", 0},
        {"SYSTEM FAIL\nchannel:7\n", std::nullopt},
        {"channel:7\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vlnet::ParseRelayAnswer(c.answer), c.want) << c.answer;
    }
}

// Plays the part of the receive loop: bytes go straight into the framer's own buffer, then
// Received takes note of them and appends any finished messages to the list.
std::vector<std::string> Feed(vlnet::EventFramer &framer, const std::string &bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < bytes.size()) {
        // Room limits each copy to the free space. The loop relies on Received making room again,
        // since with no room n would be 0 and it would not advance.
        const size_t n = std::min(bytes.size() - at, framer.Room());
        std::memcpy(framer.Tail(), bytes.data() + at, n);
        framer.Received(n, out);
        at += n;
    }
    return out;
}

TEST(EventFramer, CutsMessagesAcrossAndWithinReceives) {
    vlnet::EventFramer framer;
    const std::string a = "CMD:ALARM MCTP/1.0 CS\n@2@5\nEND\n";
    const std::string b = "CMD:MD MCTP/1.0 CS\n@1@1@0@0@0@10@10@0\nEND\n";
    EXPECT_EQ(Feed(framer, a + b), (std::vector<std::string>{a, b}));
    // Split in the middle: nothing until its END arrives.
    EXPECT_TRUE(Feed(framer, b.substr(0, 20)).empty());
    // The first 20 bytes were the 19-byte header line and the @ of the next, so the framer must
    // hold a half-read line between calls and return the message whole.
    EXPECT_EQ(Feed(framer, b.substr(20)), std::vector<std::string>{b});
    // Text before CMD is dropped; an END without CMD before it is dropped.
    EXPECT_EQ(Feed(framer, "noise END\n" + a), std::vector<std::string>{a});
    // Here the noise touches CMD with no newline between, so a message may begin in the middle of
    // a line.
    EXPECT_EQ(Feed(framer, "junk" + a), std::vector<std::string>{a});
}

TEST(EventFramer, FullBufferWithoutMessageIsDropped) {
    vlnet::EventFramer framer;
    // Exactly enough bytes to fill the buffer, with neither CMD nor END among them. Keeping them
    // would leave no room for the next receive.
    EXPECT_TRUE(Feed(framer, std::string(vlnet::EventFramer::kCapacity, 'x')).empty());
    EXPECT_EQ(framer.Room(), vlnet::EventFramer::kCapacity); // the channel can go on
    const std::string a = "CMD:ALARM MCTP/1.0 CS\n@2@5\nEND\n";
    EXPECT_EQ(Feed(framer, a), std::vector<std::string>{a});
}

TEST(ParseEvent, MotionAndAlarmMessages) {
    const auto md = [](const std::vector<std::string> &lines) {
        std::string m = "CMD:MD MCTP/1.0 CS\n";
        for (const auto &l : lines) {
            m += l + "\n";
        }
        return vlnet::ParseEvent(m + "END\n");
    };
    // The second number must not be 0, the third is the region, and the rectangle starts at the
    // fourth. That is one place earlier than in the read answer, where it starts at the fifth.
    auto e = md({"@1@1@3@0@10@20@30@40"});
    EXPECT_EQ(e.kind, DeviceEventKind::Md);
    EXPECT_TRUE(e.mdUsed);
    EXPECT_EQ(e.md.mask, 1u << 3);
    ASSERT_EQ(e.md.regions.size(), 1u);
    EXPECT_EQ(e.md.regions[0].rect.left, 0);   // the fourth number
    EXPECT_EQ(e.md.regions[0].rect.bottom, 30); // the seventh

    // Second number 0, region out of range, too few numbers: skipped, the rest used.
    e = md({"@1@0@4@0@1@1@1@1", "@1@1@16@0@1@1@1@1", "@1@1@-1@0@1@1@1@1", "@1@1@5@0@1@1@1",
            "@1@1@6@0@1@1@1@1"});
    // Regions run from 0 to 15, so 16 and -1 are skipped, as is region 5 with its seven numbers.
    // Region 6 alone remains.
    EXPECT_EQ(e.md.mask, 1u << 6);
    EXPECT_EQ(e.md.regions.size(), 1u);

    // 17 field lines: ignored whole.
    e = md(std::vector<std::string>(17, "@1@1@0@0@1@1@1@1"));
    // Each of the 17 lines would be good by itself; it is their number that rules the message out.
    EXPECT_FALSE(e.mdUsed);
    e = md({});
    EXPECT_FALSE(e.mdUsed);

    e = vlnet::ParseEvent("CMD:ALARM MCTP/1.0 CS\n@2@5\nEND\n");
    EXPECT_EQ(e.kind, DeviceEventKind::Alarm);
    // A first number of 2 asks for a notification and 1 does not; the second number is the alarm's
    // value.
    EXPECT_TRUE(e.notify);
    EXPECT_EQ(e.alarmValue, 5);
    EXPECT_FALSE(vlnet::ParseEvent("CMD:ALARM MCTP/1.0 CS\n@1@5\nEND\n").notify);
    // An alarm carries one field line. Two make it a bad alarm, though each could be read alone.
    EXPECT_EQ(vlnet::ParseEvent("CMD:ALARM MCTP/1.0 CS\n@2@5\n@2@6\nEND\n").kind,
              DeviceEventKind::BadAlarm);
    EXPECT_EQ(vlnet::ParseEvent("CMD:ALIVE MCTP/1.0 CS\n@0@0@1\nEND\n").kind,
              DeviceEventKind::Other);
}

} // namespace
