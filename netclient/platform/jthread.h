// JThread: base class of every worker thread of the library.
//
// StartThread() creates the thread and returns once the thread has reported that it runs; the thread
// calls the virtual Thread(), which calls ThreadStarted() first. Nothing is ever killed: the owner
// asks its thread to stop (RequestStop: the thread's one stop token), wakes it where it may
// block (an event, Abort on a conduit, a closed socket) and then calls Join(). A derived destructor must do both before the object goes away; the base
// destructor only joins as a last resort.
#pragma once

#include "event.h"

#include <atomic>
#include <thread>

namespace vlnet {

class JThread {
public:
    JThread() = default;
    JThread(const JThread &) = delete;
    JThread &operator=(const JThread &) = delete;
    virtual ~JThread();

    // False when a thread is already running or cannot be created.
    bool StartThread();
    // Waits without limit for the thread to end. Safe to call when no thread was started and
    // more than once; never from the thread itself.
    void Join();
    // True from a successful StartThread until the thread body has returned.
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    // The thread's stop token: set by the owner (any thread), polled by the thread. StartThread
    // clears it, so a thread started again runs until it is asked again.
    void RequestStop() { stop_.store(true, std::memory_order_release); }
    bool StopRequested() const { return stop_.load(std::memory_order_acquire); }
    // For waits that take the token itself (sound output).
    const std::atomic<bool> &StopToken() const { return stop_; }

protected:
    virtual void Thread() = 0;
    // Called by Thread() as soon as it runs: releases the caller of StartThread().
    void ThreadStarted() { started_.Set(); }

private:
    void Body();

    std::thread thread_; // touched only by the owner's thread (Start, Join, destructor)
    Event started_{true, false};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
};

// True on a thread that a JThread runs: one of the library's own threads, where a host callback
// may run and where nothing may wait for that same thread to end.
bool IsLibraryThread();

} // namespace vlnet
