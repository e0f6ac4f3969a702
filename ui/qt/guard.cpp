#include "ui/qt/guard.h"

#include "ui/qt/error_box.h"

#include <QString>

namespace installer::qt {

namespace {

class BoxReporter : public ErrorReporter {
public:
    explicit BoxReporter(ErrorBox& box) : box_(box) {}
    void ShowError(const std::u16string& message) override { box_.Show(QString::fromStdU16String(message)); }

private:
    ErrorBox& box_;
};

}  // namespace

int RunStartup(ErrorBox& errorBox, const std::function<void()>& steps) noexcept
{
    BoxReporter reporter(errorBox);
    return installer::RunStartup(static_cast<ErrorReporter&>(reporter), steps);
}

}  // namespace installer::qt
