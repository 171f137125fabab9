// The floor under any recorder, for bench/record.sh: the same bytes a second into N files as N
// cameras' recordings, in 512 KiB writes (what our recorder writes) from one thread, with no
// network and no stream. What it costs is the kernel's work of taking the bytes into files.
//   write_floor N BYTES_PER_SECOND DIR      runs until SIGTERM or SIGINT
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 4 || std::atoi(argv[1]) < 1 || std::atof(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: write_floor N BYTES_PER_SECOND DIR\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const double rate = std::atof(argv[2]);
    constexpr size_t kWrite = 512 * 1024;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    std::vector<int> files;
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(argv[3]) + "/floor" + std::to_string(i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            return 1;
        }
        files.push_back(fd);
    }
    // Every file gets a write each kWrite / rate seconds, the files' turns spread over that time.
    const std::vector<char> block(kWrite, 'x');
    const double period = static_cast<double>(kWrite) / rate / count;
    auto next = std::chrono::steady_clock::now();
    for (size_t turn = 0;; ++turn) {
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(period));
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              next - std::chrono::steady_clock::now())
                              .count();
        const timespec timeout{wait > 0 ? wait / 1000000000 : 0, wait > 0 ? wait % 1000000000 : 0};
        if (sigtimedwait(&signals, nullptr, &timeout) > 0) {
            break;
        }
        if (write(files[turn % files.size()], block.data(), block.size()) !=
            static_cast<ssize_t>(block.size())) {
            std::perror("write");
            return 1;
        }
    }
    for (const int fd : files) {
        close(fd);
    }
    return 0;
}
