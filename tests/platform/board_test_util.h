#pragma once
// Helpers of the board tests: a thread-safe record of edge callbacks.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavix::test {

// Records each callback's channel and thread; copies share one record.
class EdgeLog {
public:
    EdgeLog() : d_(std::make_shared<Data>()) {}
    void operator()(int channel) const {
        std::lock_guard lock(d_->mutex);
        d_->channels.push_back(channel);
        d_->threads.push_back(std::this_thread::get_id());
    }
    std::vector<int> channels() const {
        std::lock_guard lock(d_->mutex);
        return d_->channels;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(d_->mutex);
        return d_->threads;
    }
    std::size_t count() const {
        std::lock_guard lock(d_->mutex);
        return d_->channels.size();
    }

private:
    struct Data {
        std::mutex mutex;
        std::vector<int> channels;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<Data> d_;
};

} // namespace tavix::test
