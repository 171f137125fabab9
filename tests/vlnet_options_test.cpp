// vlnet's option tables: the parsing every verb shares, and each verb's table against the
// synopsis that `--help` and the manual page print, so that a new option cannot be parsed
// without being shown, or shown without being parsed.
#include "tools/verbs/option_table.h"
#include "tools/verbs/verb.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vlnet::tools;

struct Settings {
    bool paused = false;
    int speed = 0;
    uint32_t window = 0;
    std::string user;
    std::vector<std::string> disks;
    int transport = 0;
    std::vector<Option> Table() {
        return {Flag("--paused", paused),
                Number("--speed", "-4..4", speed, -4, 4),
                Number("--window", "XID", window, 0, UINT32_MAX, 0),
                Text("--user", "U", user),
                Texts("--disk", "DIR", disks),
                Choose("--tcp", transport, 2)};
    }
};

struct Parsed {
    Settings settings;
    std::vector<std::string> arguments;
    std::optional<OptionError> error;
};

Parsed Parse(std::vector<std::string> words) {
    Parsed parsed;
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    const std::vector<Option> table = parsed.settings.Table();
    std::vector<const char *> arguments;
    parsed.error = ParseOptions(table, int(argv.size()), argv.data(), arguments);
    parsed.arguments.assign(arguments.begin(), arguments.end());
    return parsed;
}

TEST(OptionTable, OptionsAnywhereAmongTheArguments) {
    const Parsed p = Parse({"--paused", "file.rec", "--speed", "-3", "--user", "admin", "--tcp",
                            "-5", "--window", "0x2a00001", "--disk", "/a", "--disk", "/b"});
    ASSERT_FALSE(p.error);
    EXPECT_TRUE(p.settings.paused);
    EXPECT_EQ(p.settings.speed, -3);
    EXPECT_EQ(p.settings.user, "admin");
    EXPECT_EQ(p.settings.transport, 2);
    EXPECT_EQ(p.settings.window, 0x2a00001U);
    EXPECT_EQ(p.settings.disks, (std::vector<std::string>{"/a", "/b"}));
    // A negative number is an argument, not an option.
    EXPECT_EQ(p.arguments, (std::vector<std::string>{"file.rec", "-5"}));
}

TEST(OptionTable, RefusalsNameTheOptionAndTheValue) {
    using Kind = OptionError::Kind;
    const struct {
        std::vector<std::string> words;
        Kind kind;
        const char *option;
        const char *value;
    } cases[] = {
        {{"x", "--bogus"}, Kind::Unknown, "--bogus", ""},
        {{"x", "--speed"}, Kind::MissingValue, "--speed", ""},
        {{"--speed", "5"}, Kind::BadValue, "--speed", "5"},   // beyond its range
        {{"--speed", "2x"}, Kind::BadValue, "--speed", "2x"}, // not all a number
        {{"--speed", ""}, Kind::BadValue, "--speed", ""},
        {{"--speed", " 2"}, Kind::BadValue, "--speed", " 2"},
        {{"--window", "-1"}, Kind::BadValue, "--window", "-1"},
        {{"--window", "0x100000000"}, Kind::BadValue, "--window", "0x100000000"},
        {{"--window", "99999999999999999999"}, Kind::BadValue, "--window", "99999999999999999999"},
        // A flag is matched whole, not by its prefix.
        {{"--pause"}, Kind::Unknown, "--pause", ""},
    };
    for (const auto &c : cases) {
        const Parsed p = Parse(c.words);
        ASSERT_TRUE(p.error) << c.words.back();
        EXPECT_EQ(p.error->kind, c.kind) << c.words.back();
        EXPECT_EQ(p.error->option, c.option);
        EXPECT_EQ(p.error->value, c.value);
    }
    // The expected value is named as the synopsis names it, also when it is missing.
    EXPECT_EQ(Parse({"--speed", "9"}).error->expected, "-4..4");
    EXPECT_EQ(Parse({"--speed"}).error->expected, "-4..4");
}

TEST(OptionTable, AValueMayLookLikeAnOption) {
    const Parsed p = Parse({"--user", "--paused"});
    ASSERT_FALSE(p.error);
    EXPECT_EQ(p.settings.user, "--paused");
    EXPECT_FALSE(p.settings.paused);
}

// The options a synopsis names, each once, in the order they first appear.
std::vector<std::string> SynopsisOptions(std::string_view synopsis) {
    std::vector<std::string> options;
    for (size_t at = synopsis.find("--"); at != std::string_view::npos;
         at = synopsis.find("--", at + 2)) {
        const size_t end = synopsis.find_first_of(" ]|\n", at);
        const std::string option(synopsis.substr(at, end - at));
        if (std::find(options.begin(), options.end(), option) == options.end()) {
            options.push_back(option);
        }
    }
    return options;
}

TEST(VerbTables, EachTableIsTheSynopsisOptions) {
    std::set<std::string> names;
    for (const Verb *verb : Verbs()) {
        SCOPED_TRACE(verb->name);
        EXPECT_TRUE(names.insert(verb->name).second) << "named twice";
        EXPECT_EQ(FindVerb(verb->name), verb);
        const std::string synopsis = verb->synopsis;
        EXPECT_EQ(synopsis.rfind(verb->name, 0), 0U) << "the synopsis starts with the verb";
        std::vector<std::string> tableNames;
        for (const Option &option : verb->options()) {
            tableNames.emplace_back(option.name);
            // A valued option is shown with its value, a flag without one.
            const std::string shown =
                std::string(option.name) +
                (option.value != nullptr ? std::string(" ") + option.value : std::string());
            const size_t at = synopsis.find(shown);
            ASSERT_NE(at, std::string::npos) << shown;
            const char after =
                at + shown.size() < synopsis.size() ? synopsis[at + shown.size()] : '\n';
            EXPECT_TRUE(after == ']' || after == ' ' || after == '\n') << shown;
            if (option.value == nullptr && after == ' ') {
                // "[--udp | --tcp]": a flag is followed by another option or its bracket.
                const char next = synopsis[at + shown.size() + 1];
                EXPECT_TRUE(next == '|' || next == '[') << shown << " shown with a value";
            }
        }
        // Same order too: the manual page lists them as the table gives them.
        EXPECT_EQ(tableNames, SynopsisOptions(synopsis));
    }
}

TEST(VerbTables, ATableKeepsItsSettingsAlive) {
    // The tables handed out for listing may be used to parse as well.
    const Verb *play = FindVerb("play");
    ASSERT_NE(play, nullptr);
    const std::vector<Option> table = play->options();
    for (const Option &option : table) {
        EXPECT_TRUE(option.take(option.value != nullptr ? "1" : nullptr)) << option.name;
    }
    EXPECT_EQ(FindVerb("nonsense"), nullptr);
}

} // namespace
