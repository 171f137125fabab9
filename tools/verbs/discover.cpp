// vlnet discover: the ONVIF devices on the local network, found by WS-Discovery.
#include "onvif/discovery_socket.h"
#include "onvif/onvif_device.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>
#include <cstdlib>

namespace vlnet::tools {

namespace {

// Parsing is handed the table alone, so the entries Table() returns must write into the fields of
// this very object. Build the table from the object that is read afterwards and keep that object
// in place: a copy taken in between would go on showing the defaults.
struct DiscoverOptions {
    unsigned seconds = 3;
    std::string interfaceName;
    std::string user;
    std::vector<Option> Table() {
        return {Number("--seconds", "1..60", seconds, 1, 60),
                Text("--interface", "NAME", interfaceName), Text("--user", "USER", user)};
    }
};

// Each profile of the device and its RTSP address, asked with the login. A failure is said on
// the device's own lines, so that the others still list.
void PrintProfiles(const onvif::ServiceAddress *service, const onvif::Credentials &login) {
    // Run passes on what AskableService gave, where null stands for a device with no address to
    // ask. The test has to come before service->text is read.
    if (service == nullptr) {
        std::printf("profiles:  not asked: no service address on the local network\n");
        return;
    }
    onvif::Device device(service->text, login);
    auto profiles = device.Profiles();
    // A failed request ends this device's part of the listing and nothing more: the function
    // returns normally, and Run goes on to the next device.
    if (!profiles) {
        std::printf("profiles:  %s\n", onvif::Printable(profiles.error()).c_str());
        return;
    }
    // An empty list is an answer, not an error. No return is needed, since the loop below then
    // runs zero times.
    if (profiles->empty()) {
        std::printf("profiles:  none\n");
    }
    for (const onvif::Profile &profile : *profiles) {
        std::printf("profile:   %s (%s)", onvif::Printable(profile.name).c_str(),
                    onvif::Printable(profile.token).c_str());
        // The size is printed together with the encoding, so a profile that names no encoding
        // shows its name and token alone.
        if (!profile.encoding.empty()) {
            std::printf(" %s %dx%d", onvif::Printable(profile.encoding).c_str(), profile.width,
                        profile.height);
        }
        // Each profile is asked for by its token, not by its name. An address that is refused
        // becomes a "not given" line, and the loop carries on with the next profile. The line
        // break that ends the profile line comes with the next printf, whether or not an encoding
        // was printed.
        const auto uri = device.StreamUri(profile.token);
        // An address with user info in it is shown without: the device may have put ours there.
        std::printf("\nrtsp:      %s%s\n", uri ? "" : "not given: ",
                    onvif::Printable(uri ? onvif::WithoutUserInfo(*uri) : uri.error()).c_str());
    }
}

// Joins the local parts with single spaces and leaves the rest of the qualified name out: locals
// "A" and "B" give "A B", and an empty list gives an empty string.
std::string TypeNames(const std::vector<onvif::QualifiedName> &types) {
    std::string names;
    for (const onvif::QualifiedName &type : types) {
        names += (names.empty() ? "" : " ") + onvif::Printable(type.local);
    }
    return names;
}

// Prints what the probe already brought back and asks the device nothing, so it also works without
// a login. The labels are padded to eleven characters, as in PrintProfiles; a new label should
// keep to that width.
void PrintDevice(const onvif::DiscoveredDevice &device, std::span<const onvif::Subnet> local) {
    const onvif::ProbeMatch &match = device.match;
    std::printf("device:    %s\n", onvif::Printable(match.endpoint).c_str());
    std::printf("name:      %s\n", match.name.empty() ? "(none given)" : match.name.c_str());
    std::printf("hardware:  %s\n",
                match.hardware.empty() ? "(none given)" : match.hardware.c_str());
    std::string from;
    // One device may have answered from several addresses, and they share a single line with
    // spaces between them.
    for (uint32_t address : device.answeredFrom) {
        from += (from.empty() ? "" : " ") + onvif::AddressText(address);
    }
    std::printf("address:   %s\n", from.c_str());
    // A service outside the local subnets is still listed, with a mark. The subnets are the same
    // list that Run hands to AskableService.
    for (const onvif::ServiceAddress &service : match.services) {
        std::printf("service:   %s%s\n", service.text.c_str(),
                    onvif::OnLocalNetwork(service.host, local) ? ""
                                                               : " (not on the local network)");
    }
    if (match.otherAddresses != 0) {
        std::printf("service:   %zu other address%s not taken (only http:// with an IPv4 "
                    "address)\n",
                    match.otherAddresses, match.otherAddresses == 1 ? "" : "es");
    }
    std::printf("types:     %s\n", TypeNames(match.types).c_str());
}

int Run(int argc, char **argv) {
    DiscoverOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("discover", *error);
    }
    // The verb takes no plain arguments. Unlike the option error above, -1 goes back with nothing
    // printed here, so the message is left to the caller.
    if (!arguments.empty()) {
        return -1;
    }
    // Comes before the probe so that Ctrl-C during the seconds of collecting sets the flag. The
    // settings carry the address of that flag, not its value, so a change made while the probe
    // runs can be seen.
    CatchInterrupts();
    onvif::ProbeSettings settings;
    settings.seconds = options.seconds;
    settings.interfaceName = options.interfaceName;
    settings.stop = &interrupted;
    const onvif::ProbeOutcome outcome = onvif::ProbeLocalNetwork(settings);
    // An empty error text is what marks success here. A probe that nobody answered is therefore no
    // failure: the device list is empty and the verb returns 0.
    if (!outcome.error.empty()) {
        return Fail("%s", outcome.error.c_str());
    }
    onvif::Credentials login;
    login.user = options.user;
    // getenv gives null for a variable that is not set, and a std::string must not be assigned
    // from null. The password then stays empty.
    if (const char *password = std::getenv("VLNET_PASSWORD"); password != nullptr) {
        login.password = password;
    }
    for (size_t i = 0; i < outcome.devices.size(); ++i) {
        std::printf(i == 0 ? "" : "\n");
        PrintDevice(outcome.devices[i], outcome.localNetworks);
        // The flag is read again for each device. After an interrupt the devices already found are
        // still printed, but no further one is asked for its profiles.
        if (!options.user.empty() && interrupted == 0) {
            PrintProfiles(onvif::AskableService(outcome.devices[i].match, outcome.localNetworks),
                          login);
        }
        // Output into a pipe is buffered, so without the flush a device's lines could wait until
        // the following devices have been asked.
        std::fflush(stdout);
    }
    std::string probedOn;
    for (const std::string &name : outcome.probedOn) {
        probedOn += (probedOn.empty() ? "" : ", ") + name;
    }
    // The blank line in front separates the total from the devices above it, and is left out when
    // there are none.
    std::printf("%s%zu device%s answered (probed on %s)\n", outcome.devices.empty() ? "" : "\n",
                outcome.devices.size(), outcome.devices.size() == 1 ? "" : "s", probedOn.c_str());
    if (outcome.dropped != 0) {
        std::printf("%u answer%s from beyond the local network dropped\n", outcome.dropped,
                    outcome.dropped == 1 ? "" : "s");
    }
    // One reason is shown for the whole count: three such answers print "3 answers not read" with
    // the text of the first.
    if (outcome.refused != 0) {
        std::printf("%u answer%s not read (first: %s)\n", outcome.refused,
                    outcome.refused == 1 ? "" : "s", outcome.firstRefusal.c_str());
    }
    return 0;
}

} // namespace

// The usage text repeats the option names, the 1..60 range and the default of 3 by hand. A change
// in DiscoverOptions has to be made here as well.
const Verb kDiscoverVerb{
    "discover", "discover [--seconds 1..60] [--interface NAME] [--user USER]",
    "Lists the ONVIF cameras on the local network (WS-Discovery): each one's name, hardware,\n"
    "address and service address. The probe goes to 239.255.255.250:3702 on each interface\n"
    "that is up with IPv4 and multicast (or on --interface NAME alone), with a TTL of 1, so no\n"
    "router passes it on; the answers are collected for --seconds (3 by default). Answers from\n"
    "beyond the host's own subnets are dropped and counted; only http:// service addresses with\n"
    "an IPv4 address are taken. With --user (the password from $VLNET_PASSWORD) each device is\n"
    "asked at its first service address on the local network for its media profiles and their\n"
    "RTSP addresses (shown without user info); a device that refuses the login says\n"
    "\"credentials refused\" and the others still list. Without --user no address is opened.",
    &OwnTable<DiscoverOptions>, &Run};

} // namespace vlnet::tools
