// The Win32 window while a file is being fetched: it repaints, Cancel and
// closing the window end the transfer and then the program, and every other
// input waits in the queue, in order, until the workflow lets events through.

#include "tests/ui/win32/win32_window_fakes.h"

#include "engine/codepage.h"
#include "engine/file_system.h"

#include "backends/win32/wide_text.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace installer::win32::test {
namespace {

// Serves the manifest whole; the product's body stops after 10 of its 1000
// bytes, and the transfer then only pulses, as a stalled one does, until the
// pulse says stop or it gives up as broken after stallPulses pulses.
class StallingTransfer : public HttpTransfer {
public:
    TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) override
    {
        TransferHead head;
        head.status = 200;
        if (request.address.ends_with("/Resources/KVT.ini")) {
            const std::string manifest = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n";
            head.contentLength = static_cast<std::int64_t>(manifest.size());
            receiver.Begin(head);
            receiver.Body(manifest);
            return {TransferStatus::kComplete, 200};
        }
        head.contentLength = 1000;
        receiver.Begin(head);
        receiver.Body("0123456789");
        for (pulses = 0; pulses < stallPulses; ++pulses) {
            if (onPulse)
                onPulse(pulses);
            if (!receiver.KeepGoing())
                return {TransferStatus::kBroken, 200};
            Sleep(5);
        }
        return {TransferStatus::kBroken, 200, stallFailure};
    }
    int pulses = 0;
    int stallPulses = 2000;
    // Why the transfer says it broke once the pulses are over.
    FailureCategory stallFailure = FailureCategory::kNone;
    std::function<void(int)> onPulse;
};

std::string ReadWide(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<missing>");
}

struct TransferFixture {
    FakeServices fakes;
    LocalFileSystem disk;
    StallingTransfer http;
    std::unique_ptr<TFormInstallProgram> form;
    std::wstring destination;

    TransferFixture() : destination(fakes.roots.Path() + L"\\KVT")
    {
        CreateDirectoryW(destination.c_str(), nullptr);
        std::ofstream(std::filesystem::path(destination + L"\\KVT.exe"), std::ios::binary) << "previous";
        form = std::make_unique<TFormInstallProgram>(FormServices{
            fakes.shell, fakes.chooser, fakes.errorBox, disk, fakes.clock, http, {fakes.Preferred(), fakes.Fallback()}});
        form->ProgramName = NarrowString("KVT");
        form->Show();
        SetWindowTextW(form->EditPathDest, destination.c_str());
    }
};

struct StopCase {
    const char* name;
    std::function<void(TFormInstallProgram&)> ask;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class TransferStop : public testing::TestWithParam<StopCase> {};

TEST_P(TransferStop, EndsTheTransferThenTheProgram)
{
    TransferFixture t;
    t.http.onPulse = [&](int pulse) {
        if (pulse == 0) {
            PostMessageW(t.form->EditPathDest, WM_CHAR, L'x', 0);  // waits, then goes with the window
            GetParam().ask(*t.form);
        }
    };

    SendMessageW(t.form->updates, BM_CLICK, 0, 0);

    EXPECT_LT(t.http.pulses, 2000);        // the pulse said stop
    EXPECT_EQ(t.form->Handle(), nullptr);  // closed once the run was over
    EXPECT_EQ(ReadWide(t.destination + L"\\KVT.exe"), "previous");
    MSG quit;
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TransferStop,
    testing::Values(
        StopCase{"CancelClicked",
                 [](TFormInstallProgram& form) {
                     PostMessageW(form.zelvar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                     PostMessageW(form.zelvar, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
                 }},
        StopCase{"CloseBox", [](TFormInstallProgram& form) { PostMessageW(form.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
        StopCase{"CloseRequest", [](TFormInstallProgram& form) { PostMessageW(form.Handle(), WM_CLOSE, 0, 0); }}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(TransferInput, OtherInputWaitsInOrderAndTheWindowRepaints)
{
    TransferFixture t;
    t.http.stallPulses = 80;  // then the transfer fails by itself
    const std::u16string before = WindowText(t.form->EditPathDest);
    bool repainted = false;
    std::u16string duringTransfer;
    t.http.onPulse = [&](int pulse) {
        if (pulse == 0) {
            PostMessageW(t.form->EditPathDest, WM_CHAR, L'1', 0);
            PostMessageW(t.form->EditPathDest, WM_CHAR, L'2', 0);
            InvalidateRect(t.form->MemoInform, nullptr, TRUE);
        }
        // Painted at some pulse after it was invalidated: other updates
        // (the status bar, a log line) may invalidate it again in between.
        if (pulse > 0 && GetUpdateRect(t.form->MemoInform, nullptr, FALSE) == FALSE)
            repainted = true;
        if (pulse == 60)
            duringTransfer = WindowText(t.form->EditPathDest);
    };

    const auto end = static_cast<WPARAM>(before.size());
    SendMessageW(t.form->EditPathDest, EM_SETSEL, end, end);  // typing goes at the end
    SendMessageW(t.form->updates, BM_CLICK, 0, 0);
    EXPECT_EQ(t.http.pulses, 80);
    EXPECT_TRUE(repainted);
    EXPECT_EQ(duringTransfer, before);
    // The run is over: the typing arrives, in order.
    Pump(*t.form);
    EXPECT_EQ(WindowText(t.form->EditPathDest), before + u"12");
    EXPECT_EQ(ReadWide(t.destination + L"\\KVT.exe"), "previous");
    EXPECT_NE(t.form->Handle(), nullptr);
}

TEST(TransferStatus, ProgressWhileTheFileComesThenWhyItFailed)
{
    TransferFixture t;
    t.http.stallPulses = 40;
    t.http.stallFailure = FailureCategory::kTimedOut;
    std::u16string duringTransfer;
    t.http.onPulse = [&](int pulse) {
        if (pulse == 30)
            duringTransfer = StatusText(t.form->StatusBar1);
    };

    SendMessageW(t.form->updates, BM_CLICK, 0, 0);

    // A manifest without sizes: the file's number and its bytes so far.
    EXPECT_TRUE(duringTransfer.starts_with(u"Файл 1 из 1 · ")) << Utf16ToUtf8(duringTransfer);
    EXPECT_EQ(StatusText(t.form->StatusBar1), u"Нет данных от сервера 60 с");
    EXPECT_EQ(ReadWide(t.destination + L"\\KVT.exe"), "previous");
}

}  // namespace
}  // namespace installer::win32::test
