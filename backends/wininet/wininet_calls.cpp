#include "backends/wininet/wininet_calls.h"

#include <thread>
#include <utility>

namespace installer::wininet {

CallThread::CallThread() : shared_(std::make_shared<Shared>())
{
    std::thread([shared = shared_] { Run(*shared); }).detach();
}

CallThread::~CallThread()
{
    std::lock_guard lock(shared_->mutex);
    shared_->quit = true;
    shared_->wake.notify_all();
}

void CallThread::Start(std::function<void()> call)
{
    std::lock_guard lock(shared_->mutex);
    shared_->call = std::move(call);
    shared_->done = false;
    shared_->wake.notify_all();
}

bool CallThread::WaitUntil(Clock::time_point deadline)
{
    std::unique_lock lock(shared_->mutex);
    return shared_->wake.wait_until(lock, deadline, [this] { return shared_->done; });
}

void CallThread::Run(Shared& shared)
{
    std::unique_lock lock(shared.mutex);
    for (;;) {
        shared.wake.wait(lock, [&shared] { return shared.quit || shared.call; });
        if (!shared.call)
            return;
        const std::function<void()> call = std::move(shared.call);
        shared.call = nullptr;
        lock.unlock();
        call();
        lock.lock();
        shared.done = true;
        shared.wake.notify_all();
    }
}

void RequestHandles::Set(HINTERNET connection, HINTERNET request)
{
    Close();
    connection_ = connection;
    request_ = request;
}

void RequestHandles::Close()
{
    if (request_)
        InternetCloseHandle(request_);
    if (connection_)
        InternetCloseHandle(connection_);
    request_ = nullptr;
    connection_ = nullptr;
}

}  // namespace installer::wininet
