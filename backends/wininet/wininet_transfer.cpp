/*
 * Runs GETs over one shared Internet session, one at a time or side by side. Get drives an
 * Exchange directly with the caller's receiver. Start gives the Exchange a thread and a relay
 * instead, and Next, on the driving thread, makes the relayed calls and hands back transfers as
 * they end. Abort takes a transfer out of Next's sight without waiting for its thread. Calls and
 * answers pass under the session's mutex, and a started GET stalls at its first receiver call
 * until Next runs.
 */
#include "backends/win32/windows_api.h"

#include "backends/wininet/wininet_transfer.h"

#include "engine/transfer_rules.h"

#include "backends/win32/wide_text.h"
#include "backends/wininet/wininet_exchange.h"
#include "backends/wininet/wininet_session.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <wininet.h>

namespace installer {

using wininet::Exchange;
using wininet::RelayedReceiver;
using wininet::SetNumber;

WinInetTransfer::WinInetTransfer(WinInetTransferOptions options, TransferLimits limits)
    : options_(std::move(options)), limits_(limits), session_(std::make_unique<Session>())
{
    // A limit of 0 or less becomes 1, which makes Concurrent return null.
    limits_.connections = std::max(limits_.connections, 1);
    if (limits_.connections > 1) {
        // For the whole process, before the session: as many connections to
        // one server as transfers run side by side.
        const DWORD connections = static_cast<DWORD>(limits_.connections);
        SetNumber(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, connections);
        SetNumber(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, connections);
    }
    // The agent (no User-Agent header at all without one); the system's
    // proxy settings; synchronous calls.
    const std::wstring agent = Utf8ToWide(options_.userAgent);
    session_->internet = InternetOpenW(agent.empty() ? nullptr : agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                                       nullptr, 0);
    if (!session_->internet)
        return;
    SetNumber(session_->internet, INTERNET_OPTION_CONNECT_TIMEOUT,
              static_cast<DWORD>(options_.timeouts.connect.count()));
    // A read that gets nothing at all for the stall time could not keep the
    // stall rule anyway; this also ends a call that a closed handle did not.
    SetNumber(session_->internet, INTERNET_OPTION_RECEIVE_TIMEOUT,
              static_cast<DWORD>(options_.timeouts.stallTime.count()));
    // HTTP/2 over https where the system has it; a system without it (Wine)
    // refuses the option and speaks HTTP/1.1.
    if (limits_.connections > 1)
        SetNumber(session_->internet, INTERNET_OPTION_ENABLE_HTTP_PROTOCOL, HTTP_PROTOCOL_FLAG_HTTP2);
}

WinInetTransfer::~WinInetTransfer() = default;

TransferResult WinInetTransfer::Get(const TransferRequest& request, TransferReceiver& receiver)
{
    if (!session_->internet)
        return {TransferStatus::kNoSession, 0, FailureCategory::kNoSession};
    if (!HasWebScheme(request.address))
        return {TransferStatus::kNotOpened, 0, FailureCategory::kRefusedAddress};
    return Exchange(session_->internet, options_.timeouts, receiver).Get(request);
}

int WinInetTransfer::Limit(std::string_view) const { return limits_.connections; }

void WinInetTransfer::Start(TransferId id, const TransferRequest& request, TransferReceiver& receiver)
{
    Session& session = *session_;
    session.Reap();
    auto worker = std::make_unique<Worker>();
    worker->id = id;
    worker->receiver = &receiver;
    // Stays valid when the pointer moves from list to list, since the Worker itself stays where it
    // is.
    Worker& running = *worker;
    if (!session.internet || !HasWebScheme(request.address)) {
        running.result = !session.internet
                             ? TransferResult{TransferStatus::kNoSession, 0, FailureCategory::kNoSession}
                             : TransferResult{TransferStatus::kNotOpened, 0, FailureCategory::kRefusedAddress};
        // No thread was started, so Next finds this one finished and reports it like the others.
        running.finished = true;
    } else {
        // The request is copied because the thread outlives this call. The timeouts are only
        // pointed to: options_ is declared before session_, so it is destroyed after the session's
        // destructor has joined the threads.
        running.thread =
            std::thread([&session, &running, request, internet = session.internet, timeouts = &options_.timeouts] {
                RelayedReceiver relay([&](std::function<bool(TransferReceiver&)> call) {
                    return session.Ask(running, [&running, call = std::move(call)] { return call(*running.receiver); });
                });
                TransferResult result;
                std::exception_ptr error;
                try {
                    result = Exchange(internet, *timeouts, relay).Get(request);
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    const std::lock_guard lock(session.mutex);
                    running.result = result;
                    // An error that Next stored from the receiver is kept, since the Exchange here
                    // saw only a false answer for it.
                    if (!running.error)
                        running.error = error;
                    running.finished = true;
                }
                session.changed.notify_all();
            });
    }
    // The thread may have asked or finished already. Nothing is lost, as Next runs on this same
    // thread and checks call and finished before it waits.
    const std::lock_guard lock(session.mutex);
    session.workers.push_back(std::move(worker));
}

std::optional<EndedTransfer> WinInetTransfer::Next()
{
    Session& session = *session_;
    std::unique_lock lock(session.mutex);
    for (;;) {
        if (session.workers.empty())
            return std::nullopt;
        bool progressed = false;
        for (auto at = session.workers.begin(); at != session.workers.end(); ++at) {
            Worker& worker = **at;
            if (worker.call) {
                // The receiver's call, made here, with the mutex let go.
                const std::function<bool()> call = std::move(worker.call);
                worker.call = nullptr;
                lock.unlock();
                bool answer = false;
                std::exception_ptr error;
                try {
                    answer = call();
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                // The answer stays false, which tells the GET to stop; the error is kept in the
                // worker until its thread has finished and Next rethrows it.
                if (error)
                    worker.error = error;
                worker.answer = answer;
                worker.answered = true;
                session.changed.notify_all();
                progressed = true;
                // The receiver may have called Start or Abort while the mutex was free, which can
                // invalidate the iterator, so the scan starts over.
                break;
            }
            if (worker.finished) {
                std::unique_ptr<Worker> done = std::move(*at);
                // Taken off the list before the join and the rethrow, so that after an exception a
                // later Next goes on with the remaining transfers.
                session.workers.erase(at);
                lock.unlock();
                if (done->thread.joinable())
                    done->thread.join();
                if (done->error)
                    std::rethrow_exception(done->error);
                return EndedTransfer{done->id, done->result};
            }
        }
        // When nothing progressed, the mutex has been held for the whole scan, so no worker's
        // change can slip in before the wait.
        if (!progressed)
            session.changed.wait(lock);
    }
}

// An id that is not listed, such as one Next has already returned, is ignored. The aborted worker
// is joined later, by Reap at the next Start or by the session's destructor.
void WinInetTransfer::Abort(TransferId id)
{
    Session& session = *session_;
    {
        const std::lock_guard lock(session.mutex);
        const auto at = std::find_if(session.workers.begin(), session.workers.end(),
                                     [id](const std::unique_ptr<Worker>& worker) { return worker->id == id; });
        if (at == session.workers.end())
            return;
        Session::Refuse(**at);
        session.abandoned.push_back(std::move(*at));
        session.workers.erase(at);
    }
    session.changed.notify_all();
}

}  // namespace installer
