#pragma once

// Stand-ins for what the window works with: the desktop shell, the folder
// chooser and the error box record what they are asked; the file system is the
// real disk (tests point it at temporary folders) and records every probe; the
// clock is fixed; downloads go through libcurl, to servers the tests start on
// 127.0.0.1, unless a test hands in a transfer of its own. One FakeServices
// builds a window wired to all of them.

#include "ui/logic/build_config.h"
#include "ui/qt/error_box.h"
#include "ui/qt/folder_chooser.h"
#include "ui/qt/form_install_program.h"
#include "ui/qt/qt_shell.h"
#include "ui/qt/qt_text.h"

#include "engine/clock.h"
#include "engine/file_system.h"
#include "engine/http_transfer.h"

#include "backends/curl/curl_transfer.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace installer::qt::test {

inline QString Utf8(const char* text) { return QString::fromUtf8(text); }

// The introductory text as the window is designed, line by line.
inline QStringList DesignIntroLines()
{
    const QString site = Utf8(kDefaultSiteAddress);
    const QString mail = Utf8(kDefaultSupportEmail);
    return {
        Utf8("Выберите каталог установки и нажмите кнопку \"Установить\"."),
        Utf8("Данный установщик только скачивает необходимые файлы в указанную папку."),
        Utf8("Перед запуском программы можно проверить все скачанные файлы на вирусы."),
        QString(),
        Utf8("Программа Krobit распространяется БЕСПЛАТНО!"),
        Utf8("Программа Krobit может использоваться как в личных так и в коммерческих целях БЕСПЛАТНО!"),
        Utf8("Обновление и поддержка программы находятся на сайте ") + site,
        Utf8("Все вопросы и пожелания отправляйте по почте ") + mail,
        QString(),
        Utf8("P.S. Если Вы считаете, что эта программа чего-то стоит,"),
        Utf8("     или хотите поддержать ее дальнейшее развитие,"),
        Utf8("     то Вы можете перечислить любую сумму автору программы минуя посредников."),
        Utf8("     Номера интернет-кошельков можно найти на сайте ") + site + QLatin1Char('.'),
        QString(),
        Utf8("Zelvar - Независимый разработчик компьютерных программ."),
    };
}

class FakeShell : public Shell {
public:
    void Open(const NarrowString& target) override
    {
        opened.append(ToQString(target));
        if (onOpen)
            onOpen();
    }
    QStringList opened;
    std::function<void()> onOpen;  // may throw, to fail inside a handler
};

class FakeFolderChooser : public FolderChooser {
public:
    std::optional<QString> Choose(QWidget* parent, const QString& prompt, const QString& startFolder) override
    {
        calls.push_back({parent, prompt, startFolder});
        return answer;
    }
    struct Call {
        QWidget* parent;
        QString prompt;
        QString startFolder;
    };
    std::vector<Call> calls;
    std::optional<QString> answer;  // nothing: the user cancels
};

class FakeErrorBox : public ErrorBox {
public:
    void Show(const QString& message) override
    {
        shown.append(message);
        if (onShow)
            onShow();
    }
    QStringList shown;
    std::function<void()> onShow;  // sees the window as the box appears
};

// The local disk, with every existence probe recorded; FileExists can be made
// to fail like a platform facility that raises.
class RecordingFileSystem : public LocalFileSystem {
public:
    bool DirectoryExists(const NarrowString& path) const override
    {
        directoryProbes.append(ToQString(path));
        // Past the limit every folder is there, which ends a walk that looks
        // at the folders of a path one by one.
        if (directoryProbes.size() > directoryProbeLimit)
            return true;
        return LocalFileSystem::DirectoryExists(path);
    }
    bool FileExists(const NarrowString& path) const override
    {
        fileProbes.append(ToQString(path));
        if (onFileExists)
            onFileExists();
        return LocalFileSystem::FileExists(path);
    }
    mutable QStringList directoryProbes;
    qsizetype directoryProbeLimit = std::numeric_limits<qsizetype>::max();
    mutable QStringList fileProbes;
    std::function<void()> onFileExists;
};

class FixedClock : public Clock {
public:
    TDateTime Now() const override
    {
        if (onNow)
            onNow();
        return now;
    }
    TDateTime UtcNow() const override { return now; }
    TDateTime now = 45000.5;  // 15 March 2023, noon
    std::function<void()> onNow;
};

// A server in memory: the files of the product's server folder, by their
// path below it ("Resources/KVT.ini"); other addresses are not opened.
// onGet runs before each answer and may give one of its own: a stall, say,
// that asks the receiver to keep going as a transfer does.
class FakeHttp : public HttpTransfer {
public:
    TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) override
    {
        const std::string& address = request.address;
        const std::size_t updates = address.find("/Updates/");
        const std::size_t folderEnd = updates == std::string::npos ? updates : address.find('/', updates + 9);
        const std::string path = folderEnd == std::string::npos ? std::string() : address.substr(folderEnd + 1);
        requests.push_back(path);
        if (onGet) {
            if (const std::optional<TransferStatus> status = onGet(path, receiver))
                return {*status, *status == TransferStatus::kNotOpened ? 404 : 200};
        }
        const auto file = files.find(path);
        if (file == files.end())
            return {TransferStatus::kNotOpened, 404};
        TransferHead head;
        head.status = 200;
        head.contentLength = static_cast<std::int64_t>(file->second.size());
        if (!receiver.Begin(head) || (!file->second.empty() && !receiver.Body(file->second)))
            return {TransferStatus::kBroken, 200};
        return {TransferStatus::kComplete, 200};
    }
    std::map<std::string, std::string> files;
    std::vector<std::string> requests;
    std::function<std::optional<TransferStatus>(const std::string& path, TransferReceiver& receiver)> onGet;
};

// Two empty temporary folders as the preferred and the fallback root.
struct FakeServices {
    FakeShell shell;
    FakeFolderChooser chooser;
    FakeErrorBox errorBox;
    RecordingFileSystem fileSystem;
    FixedClock clock;
    CurlTransfer http;
    QTemporaryDir preferredRoot;
    QTemporaryDir fallbackRoot;

    QString Preferred() const { return QDir::toNativeSeparators(preferredRoot.path()); }
    QString Fallback() const { return QDir::toNativeSeparators(fallbackRoot.path()); }

    DestinationRoots Roots() const { return {Preferred().toStdU16String(), Fallback().toStdU16String()}; }
    FormServices Services() { return Services(http); }
    FormServices Services(HttpTransfer& transfer)
    {
        return {shell, chooser, errorBox, fileSystem, clock, transfer, Roots()};
    }

    // A hidden window as built from its design, with the key handed over.
    std::unique_ptr<TFormInstallProgram> MakeForm(const char* key = "KVT")
    {
        auto form = std::make_unique<TFormInstallProgram>(Services());
        form->ProgramName = NarrowString(key);
        return form;
    }
};

}  // namespace installer::qt::test
