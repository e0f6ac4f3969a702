#pragma once

#include "backends/win32/windows_api.h"

#include "backends/wininet/wininet_transfer.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include <wininet.h>

namespace installer {

// A GET side by side with others, run on a thread of its own. Its
// receiver's calls are handed to the thread that drives the transfers
// (Next), which makes them and hands the answer back; an aborted GET's calls
// are answered false without reaching the receiver.
struct WinInetTransfer::Worker {
    TransferId id = 0;
    // Touched by the driving thread only.
    TransferReceiver* receiver = nullptr;
    std::thread thread;
    // Under the session's mutex: the call the worker waits on, and its answer.
    std::function<bool()> call;
    bool answered = false;
    bool answer = false;
    bool aborted = false;
    bool finished = false;
    TransferResult result;
    std::exception_ptr error;
};

struct WinInetTransfer::Session {
    HINTERNET internet = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Worker>> workers;
    // Aborted GETs whose threads have not ended yet.
    std::vector<std::unique_ptr<Worker>> abandoned;

    ~Session();

    // Under the mutex: the worker's calls are answered false from now on.
    static void Refuse(Worker& worker);

    // On the worker's thread: has the driving thread make the call, and
    // waits for its answer.
    bool Ask(Worker& worker, std::function<bool()> call);

    // Ends the threads of aborted GETs that have finished.
    void Reap();
};

namespace wininet {

// The receiver a worker's GET sees: every call goes to the driving thread.
class RelayedReceiver : public TransferReceiver {
public:
    using Ask = std::function<bool(std::function<bool(TransferReceiver&)>)>;
    explicit RelayedReceiver(Ask ask) : ask_(std::move(ask)) {}

    bool Begin(const TransferHead& head) override
    {
        return ask_([&head](TransferReceiver& receiver) { return receiver.Begin(head); });
    }
    bool Body(std::string_view piece) override
    {
        return ask_([piece](TransferReceiver& receiver) { return receiver.Body(piece); });
    }
    bool KeepGoing() override
    {
        return ask_([](TransferReceiver& receiver) { return receiver.KeepGoing(); });
    }

private:
    Ask ask_;
};

}  // namespace wininet

}  // namespace installer
