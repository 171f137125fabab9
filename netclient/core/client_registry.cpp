#include "client_registry.h"

#include "client_assembly.h"
#include "client_context.h"
#include "platform/jthread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace vlnet {
namespace {

class Registry {
public:
    void Add(const ClientRef &client) {
        const std::lock_guard<std::mutex> guard(lock_);
        clients_[client->handle] = client;
    }
    ClientRef Find(VLNET_HANDLE handle) {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto found = clients_.find(handle);
        return found == clients_.end() ? nullptr : found->second;
    }
    ClientRef Remove(VLNET_HANDLE handle) {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto found = clients_.find(handle);
        if (found == clients_.end()) {
            return nullptr;
        }
        ClientRef client = std::move(found->second);
        clients_.erase(found);
        return client;
    }

private:
    std::mutex lock_;
    std::unordered_map<VLNET_HANDLE, ClientRef> clients_; // guarded by lock_
};

// Never destroyed: a client a host left running at exit keeps its threads, which must not meet
// a freed record (nor an exit waiting for threads nobody told to stop).
Registry &TheRegistry() {
    static Registry &registry = *new Registry;
    return registry;
}

// Stops the clients that a callback closed. Started at the first such close, ended by
// VLNET_Cleanup (or at exit) once its queue is empty.
class Closer final : public JThread {
public:
    ~Closer() override { Finish(); }

    void Hand(ClientRef client) {
        const std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(client));
        if (!active_) {
            Join(); // an earlier run, which has left the lock for good
            stop_ = false;
            active_ = StartThread();
        }
        wake_.notify_one();
    }

    // The thread object is only ever touched under lock_, here and in Hand.
    void Finish() {
        std::unique_lock<std::mutex> guard(lock_);
        stop_ = true;
        wake_.notify_one();
        idle_.wait(guard, [this] { return !active_; });
        Join(); // it has left the lock for good
    }

protected:
    void Thread() override {
        ThreadStarted();
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) {
                active_ = false; // stopped, and every client handed over is stopped
                idle_.notify_all();
                return;
            }
            ClientRef client = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            StopClient(*client);
            client.reset(); // freed here unless an export still holds it
            guard.lock();
        }
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_; // the thread has ended its run
    std::deque<ClientRef> queue_; // guarded by lock_
    bool stop_ = false;           // guarded by lock_
    bool active_ = false;         // guarded by lock_: the thread runs and will see the queue
};

Closer &TheCloser() {
    static Closer closer;
    return closer;
}

} // namespace

void RegisterClient(const ClientRef &client) { TheRegistry().Add(client); }

ClientRef FindClient(VLNET_HANDLE handle) {
    return handle == nullptr ? nullptr : TheRegistry().Find(handle);
}

ClientRef UnregisterClient(VLNET_HANDLE handle) {
    return handle == nullptr ? nullptr : TheRegistry().Remove(handle);
}

void CloseClient(ClientRef client) {
    if (!client) {
        return;
    }
    if (IsLibraryThread()) {
        TheCloser().Hand(std::move(client)); // this thread may be one the stop must join
        return;
    }
    StopClient(*client);
}

void FinishClosing() {
    if (!IsLibraryThread()) {
        TheCloser().Finish();
    }
}

} // namespace vlnet
