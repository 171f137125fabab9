#include "basics.h"

#include "record/record_format.h"
#include "record/record_reader.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <thread>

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

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WaitFor(const std::function<bool()> &condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> BuildDeviceAvi(uint32_t totalFrames, uint32_t rate,
                                    const std::vector<AviChunk> &chunks) {
    std::vector<uint8_t> b(20 + 400, 0);
    const auto put32 = [](uint8_t *at, size_t value) {
        for (int i = 0; i < 4; ++i) {
            at[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    std::memcpy(b.data(), "RIFF", 4);
    std::memcpy(b.data() + 8, "AVI LIST", 8);
    put32(b.data() + 16, 400);
    put32(b.data() + 48, totalFrames);
    put32(b.data() + 132, rate);
    std::memcpy(b.data() + 336, "Velmarosket", 11);
    const auto chunk = [&](const char *id, const uint8_t *data, size_t n) {
        const size_t at = b.size();
        b.insert(b.end(), id, id + 4);
        b.resize(b.size() + 4);
        put32(b.data() + at + 4, n);
        b.insert(b.end(), data, data + n);
        return at;
    };
    const uint8_t junk[8] = {};
    chunk("JUNK", junk, sizeof junk);
    const size_t movi = chunk("LIST", reinterpret_cast<const uint8_t *>("movi"), 4);
    std::vector<uint8_t> idx;
    for (const AviChunk &c : chunks) {
        const size_t at = chunk(c.id, c.data.data(), c.data.size());
        uint8_t entry[16];
        std::memcpy(entry, c.id, 4);
        put32(entry + 4, 0x10);
        put32(entry + 8, at);
        put32(entry + 12, c.data.size());
        idx.insert(idx.end(), entry, entry + 16);
    }
    put32(b.data() + movi + 4, b.size() - movi - 8);
    chunk("idx1", idx.data(), idx.size());
    put32(b.data() + 4, b.size() - 8);
    return b;
}

std::string RecordFileProblem(const std::string &path, size_t minIndexPoints, uint32_t keyType,
                              uint32_t keyKind) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    const vlnet::record::MemorySource source(bytes);
    const auto file = vlnet::record::OpenRecordFile(source);
    if (!file) {
        return path + ": not a readable record file";
    }
    if (file->scanned) {
        return path + ": no index trailer";
    }
    if (file->index.size() < minIndexPoints) {
        return path + ": " + std::to_string(file->index.size()) + " index points";
    }
    for (const auto &entry : file->index) {
        if (entry.offset < 0 ||
            static_cast<size_t>(entry.offset) + vlnet::record::kFrameHeaderSize > bytes.size()) {
            return path + ": an index point outside the file";
        }
        const auto header = vlnet::record::DecodeFrameHeader(bytes.data() + entry.offset);
        if (header.frameKind != keyKind || header.frameType != keyType) {
            return path + ": an index point at a frame of kind " +
                   std::to_string(header.frameKind) + " type " + std::to_string(header.frameType);
        }
    }
    return {};
}

std::vector<std::vector<uint8_t>> RecordedVoiceFrames(const std::string &path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<std::vector<uint8_t>> frames;
    constexpr std::string_view kTrailer = "BEGININDEX";
    size_t at = vlnet::record::kFileHeaderSize;
    while (at + vlnet::record::kFrameHeaderSize <= bytes.size()) {
        if (bytes.size() - at >= kTrailer.size() &&
            std::memcmp(bytes.data() + at, kTrailer.data(), kTrailer.size()) == 0) {
            break;
        }
        const auto header = vlnet::record::DecodeFrameHeader(bytes.data() + at);
        at += vlnet::record::kFrameHeaderSize;
        if (header.payloadLength > bytes.size() - at) {
            break;
        }
        if (header.frameKind == 1) {
            frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + header.payloadLength));
        }
        at += header.payloadLength;
    }
    return frames;
}

std::string CommandOutput(const std::string &command) {
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r"); pipe != nullptr) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

} // namespace testsupport
