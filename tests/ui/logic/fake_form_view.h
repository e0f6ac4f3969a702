#pragma once

// A window without a toolkit: every control is a plain value, every call that
// draws or asks the user is recorded, so the logic can be tested on its own.

#include "ui/logic/form_logic.h"
#include "ui/logic/form_view.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace installer::test {

class FakeFormView : public FormView {
public:
    // The logic whose handlers the view's own events call.
    FormLogic* logic = nullptr;

    std::u16string caption;
    std::u16string destination;
    std::u16string installCaption;
    std::u16string cancelCaption;
    bool installEnabled = true;
    std::u16string siteAddress;
    bool runAfterInstall = false;
    std::u16string memo;  // lines joined by CR LF
    std::vector<std::u16string> memoLines;
    int appends = 0;     // AppendMemoLines calls
    int memoWrites = 0;  // SetMemoText calls
    std::vector<std::u16string> errors;
    int closes = 0;
    std::function<void()> onProcessMessages;
    int transferPumps = 0;
    std::function<void()> onTransferPump;
    int deliveries = 0;
    int drops = 0;
    std::vector<StatusShown> statuses;  // every SetStatus, in order

    std::u16string Caption() const override { return caption; }
    void SetCaption(const std::u16string& text) override { caption = text; }
    std::u16string DestinationText() const override { return destination; }
    void SetDestinationText(const std::u16string& text) override
    {
        if (text == destination)
            return;
        destination = text;
        if (logic)
            logic->Dispatch([this] { logic->EditPathDestChange(); });
    }
    void SetInstallCaption(const std::u16string& text) override { installCaption = text; }
    void SetCancelCaption(const std::u16string& text) override { cancelCaption = text; }
    void SetInstallEnabled(bool enabled) override { installEnabled = enabled; }
    std::u16string SiteAddress() const override { return siteAddress; }
    void SetSiteAddress(const std::u16string& text) override { siteAddress = text; }
    bool RunAfterInstall() const override { return runAfterInstall; }
    void SetRunAfterInstall(bool checked) override { runAfterInstall = checked; }
    void SetLinkColour(FormLink, Colour) override {}
    void SetStatus(const StatusShown& status) override { statuses.push_back(status); }
    std::u16string MemoText() const override { return memo; }
    void SetMemoText(const std::u16string& text) override
    {
        memo = text;
        ++memoWrites;
    }
    int MemoLineCount() const override { return static_cast<int>(memoLines.size()); }
    void ClearMemo() override { memoLines.clear(); }
    void AppendMemoLines(const std::vector<std::u16string>& lines) override
    {
        memoLines.insert(memoLines.end(), lines.begin(), lines.end());
        ++appends;
    }
    std::optional<std::u16string> ChooseFolder(const std::u16string&, const std::u16string&) override
    {
        return std::nullopt;
    }
    void ShowError(const std::u16string& message) override { errors.push_back(message); }
    void ProcessMessages() override
    {
        if (onProcessMessages)
            onProcessMessages();
    }
    void ProcessMessagesDuringTransfer() override
    {
        ++transferPumps;
        if (onTransferPump)
            onTransferPump();
    }
    void DeliverHeldInput() override { ++deliveries; }
    void DropHeldInput() override { ++drops; }
    void Close() override
    {
        if (!logic || logic->CloseQuery())
            ++closes;
    }
};

}  // namespace installer::test
