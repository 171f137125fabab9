#include "jthread.h"

#include "debug_output.h"

#include <system_error>

namespace vlnet {
namespace {

thread_local bool libraryThread = false;

} // namespace

bool IsLibraryThread() { return libraryThread; }

JThread::~JThread() {
    if (thread_.joinable()) {
        // The derived class should have stopped and joined already; by now its part is gone,
        // so the thread must not be touching it. Waiting is still better than leaking it.
        DebugOutput("JThread destroyed with its thread unjoined\n");
        thread_.join();
    }
}

bool JThread::StartThread() {
    if (thread_.joinable()) {
        return false;
    }
    started_.Reset();
    stop_.store(false, std::memory_order_release);
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread(&JThread::Body, this);
    } catch (const std::system_error &) {
        running_.store(false, std::memory_order_release);
        return false;
    }
    started_.Wait(kWaitForever);
    return true;
}

void JThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void JThread::Body() {
    libraryThread = true;
    Thread();
    running_.store(false, std::memory_order_release);
    started_.Set(); // a body that never reported still must not leave StartThread() waiting
}

} // namespace vlnet
