/*
 * Carries receiver calls from worker threads to the driving thread and ends those threads. Ask
 * leaves a call in its worker and sleeps until an answer is set, by Next or by Refuse; both sides
 * share one mutex and one condition. Reap joins aborted workers that have finished, while the
 * destructor refuses and joins the rest before it closes the Internet handle they use.
 */
#include "backends/wininet/wininet_session.h"

#include <algorithm>
#include <iterator>

namespace installer {

WinInetTransfer::Session::~Session()
{
    {
        const std::lock_guard lock(mutex);
        for (const std::unique_ptr<Worker>& worker : workers)
            Refuse(*worker);
    }
    changed.notify_all();
    for (std::vector<std::unique_ptr<Worker>>* list : {&workers, &abandoned}) {
        for (const std::unique_ptr<Worker>& worker : *list) {
            if (worker->thread.joinable())
                worker->thread.join();
        }
    }
    if (internet)
        InternetCloseHandle(internet);
}

void WinInetTransfer::Session::Refuse(Worker& worker)
{
    worker.aborted = true;
    // A call that Next has already taken is no longer here: its worker waits for the real answer,
    // which keeps what the call refers to alive.
    if (worker.call) {
        worker.call = nullptr;
        worker.answer = false;
        worker.answered = true;
    }
}

bool WinInetTransfer::Session::Ask(Worker& worker, std::function<bool()> call)
{
    std::unique_lock lock(mutex);
    if (worker.aborted)
        return false;
    worker.call = std::move(call);
    worker.answered = false;
    changed.notify_all();
    changed.wait(lock, [&] { return worker.answered; });
    return worker.answer;
}

void WinInetTransfer::Session::Reap()
{
    std::vector<std::unique_ptr<Worker>> done;
    {
        const std::lock_guard lock(mutex);
        const auto finished =
            std::stable_partition(abandoned.begin(), abandoned.end(),
                                  [](const std::unique_ptr<Worker>& worker) { return !worker->finished; });
        std::move(finished, abandoned.end(), std::back_inserter(done));
        abandoned.erase(finished, abandoned.end());
    }
    for (const std::unique_ptr<Worker>& worker : done) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
}

}  // namespace installer
