#include "ui/qt/toolkit_start.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace installer::qt {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    std::string file;
    std::string function;
    int line;
    QString text;
};

// The message handler is a plain function: what it needs lives here.
struct HeldState {
    std::mutex mutex;
    std::string programName;
    std::vector<HeldMessage> messages;
    bool holding = false;
};

HeldState& Held()
{
    static HeldState state;
    return state;
}

std::string FirstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0).trimmed().toStdString(); }

void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    HeldState& state = Held();
    std::lock_guard lock(state.mutex);
    if (type != QtFatalMsg) {
        state.messages.push_back({type, context.category ? context.category : "", context.file ? context.file : "",
                                  context.function ? context.function : "", context.line, text});
        return;
    }
    // The first warning names the cause (the display that can't be reached);
    // the fatal message itself only says that no platform could start.
    std::string reason;
    for (const HeldMessage& message : state.messages) {
        if (message.type == QtWarningMsg || message.type == QtCriticalMsg) {
            reason = FirstLine(message.text);
            break;
        }
    }
    if (reason.empty())
        reason = FirstLine(text);
    const std::string line = state.programName + ": не удалось открыть окно: " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // The toolkit's fatal path may not return; nothing of the program has
    // started yet, so there is nothing to clean up.
    std::_Exit(0);
}

}  // namespace

ToolkitStartGuard::ToolkitStartGuard(std::string programName)
{
    HeldState& state = Held();
    {
        std::lock_guard lock(state.mutex);
        state.programName = std::move(programName);
        state.messages.clear();
        state.holding = true;
    }
    qInstallMessageHandler(Hold);
}

ToolkitStartGuard::~ToolkitStartGuard() { Release(); }

void ToolkitStartGuard::Release()
{
    HeldState& state = Held();
    std::vector<HeldMessage> messages;
    {
        std::lock_guard lock(state.mutex);
        if (!state.holding)
            return;
        state.holding = false;
        messages.swap(state.messages);
    }
    qInstallMessageHandler(nullptr);
    for (const HeldMessage& message : messages) {
        const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                         message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
}

}  // namespace installer::qt
