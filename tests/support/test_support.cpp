#include "test_support.h"

#include <fstream>
#include <iterator>
#include <random>

namespace testsupport {

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("vlnet-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

RecordingSource::~RecordingSource() {
    stopFlag = 1;
    Join();
}

void RecordingSource::Run() {
    while (stopFlag == 0) {
        vlnet::SleepMs(1);
    }
}

std::unique_ptr<ClientContext> MakeRecordingClient(bool startThread) {
    ClientParams params{};
    std::snprintf(params.address, sizeof params.address, "192.0.2.10:8554");
    params.userData = 77;
    auto client = vlnet::FillLiveClient(params);
    client->videoCodec = VLNET_VIDEO_H264;
    client->audioCodec = VLNET_AUDIO_G711A;
    client->streamWidth = 704;
    client->streamHeight = 576;
    client->frameRate = 25;
    client->serverBanner = 1;
    auto source = std::make_unique<RecordingSource>();
    source->Bind(client.get(), nullptr, nullptr);
    if (source->Start() != 1 || (startThread && !source->StartThread())) {
        return nullptr;
    }
    client->source = std::move(source);
    return client;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace testsupport
