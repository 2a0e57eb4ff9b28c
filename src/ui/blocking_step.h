#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <future>
#include <type_traits>
#include <utility>

// A short step that has to finish before the window's own code goes on (listing the phones at a
// backup's start, removing an unfinished backup folder), run so that the window keeps painting: the
// work runs on a thread of its own while a local event loop, deaf to the user's input, waits for it.
namespace qb {

// Marks such a step as running for as long as it lives.
class BlockingStep {
public:
    explicit BlockingStep(bool& flag) : flag_(flag) { flag_ = true; }
    ~BlockingStep() { flag_ = false; }
    BlockingStep(const BlockingStep&) = delete;
    BlockingStep& operator=(const BlockingStep&) = delete;

private:
    bool& flag_;
};

// Runs work (which must touch no widget) and returns its result or throws what it threw.
template <class Work> auto run_while_painting(Work work) -> std::invoke_result_t<Work&> {
    auto future = std::async(std::launch::async, std::move(work));
    if (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QEventLoop loop;
        QTimer check;
        check.setInterval(10);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                loop.quit();
            }
        });
        check.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return future.get();
}

} // namespace qb
