/*
 * Turns a failure reason into one short Russian phrase without a closing full stop. FailureText
 * chooses by category and words most cases itself. A server status goes on to ServerStatusText,
 * which asks StatusWords for an explanation, and a file-system failure goes to FileText, which
 * looks at the system's error. No state is kept between calls.
 */
#include "ui/logic/failure_text.h"

#include "ui/logic/progress_text.h"

#include "engine/codepage.h"
#include "engine/http_transfer.h"

#include <chrono>
#include <string>

namespace installer {
namespace {

// What a status says in a few words; nothing for one without words of its own.
const char* StatusWords(int status)
{
    switch (status) {
    case 400:
        return "неверный запрос";
    case 401:
        return "нужен вход";
    case 403:
        return "доступ запрещён";
    case 404:
        return "файл не найден";
    case 407:
        return "нужен вход на прокси";
    case 410:
        return "файл удалён";
    case 416:
        return "неверная часть файла";
    case 429:
        return "слишком много запросов";
    case 500:
        return "ошибка сервера";
    case 502:
        return "ошибка шлюза";
    case 503:
        return "сервер недоступен";
    case 504:
        return "шлюз не дождался ответа";
    default:
        break;
    }
    // A status not named above takes the words of its class: 418 gives "запрос отклонён", 505
    // "ошибка сервера". One outside 400 to 599, such as 600, gets null, which the caller has to
    // test before converting.
    if (status >= 400 && status < 500)
        return "запрос отклонён";
    if (status >= 500 && status < 600)
        return "ошибка сервера";
    return nullptr;
}

NarrowString ServerStatusText(int status)
{
    // More than ten redirections end on a redirection.
    if (status >= 300 && status < 400)
        return Ansi("Сервер перенаправляет слишком много раз");
    // Zero or less is no HTTP status, so the text leaves the number out.
    if (status <= 0)
        return Ansi("Сервер не отдал файл");
    // The number stands even when there are no words for it: 503 gives "Сервер ответил 503 (сервер
    // недоступен)", 600 just "Сервер ответил 600". Digits and the closing bracket are ASCII and go
    // in without Ansi.
    NarrowString text = Ansi("Сервер ответил ") + NarrowString(std::to_string(status));
    if (const char* words = StatusWords(status))
        text += Ansi(" (") + Ansi(words) + NarrowString(")");
    return text;
}

// A file-system failure: the plain words, with the cause the system gave
// when it is one of the usual ones.
NarrowString FileText(const char* words, const PlatformDetail& file)
{
    // A full disk replaces the caller's words altogether, so it reads the same whether making a
    // folder, creating a file or writing failed.
    if (IsDiskFull(file))
        return Ansi("Недостаточно места на диске");
    NarrowString text = Ansi(words);
    // Denied access is added to the words, as in "Не удалось создать файл: нет доступа"; for
    // another cause they stay as they are.
    if (IsAccessDenied(file))
        text += Ansi(": нет доступа");
    return text;
}

}  // namespace

NarrowString FailureText(const FailureReason& reason)
{
    // Only kServerStatus reads httpStatus, and only the three cases that call FileText read file.
    switch (reason.category) {
    case FailureCategory::kNone:
        return {};
    case FailureCategory::kUnknown:
        return Ansi("Файл не получен");
    case FailureCategory::kNoSession:
        return Ansi("Не удалось начать работу с сетью");
    case FailureCategory::kRefusedAddress:
        return Ansi("Адрес не открыт: годятся только http и https");
    case FailureCategory::kServerStatus:
        return ServerStatusText(reason.httpStatus);
    case FailureCategory::kNoConnection:
        return Ansi("Не удалось соединиться с сервером");
    case FailureCategory::kConnectionLost:
        return Ansi("Соединение с сервером прервалось");
    // The number comes from a default-constructed TransferTimeouts, so changing that default
    // changes this text too. The cast drops part of a second: 1500 ms would read as 1.
    case FailureCategory::kTimedOut:
        // In seconds however long: the stall time as the transfers keep it.
        return Ansi("Нет данных от сервера ") +
               FormatCount(static_cast<std::uint64_t>(
                   std::chrono::duration_cast<std::chrono::seconds>(TransferTimeouts{}.stallTime).count())) +
               Ansi(" с");
    case FailureCategory::kCertificate:
        return Ansi("Не удалось проверить сертификат сервера");
    case FailureCategory::kUnexpectedAnswer:
        return Ansi("Сервер прислал не тот ответ");
    case FailureCategory::kTooLarge:
        return Ansi("Файл на сервере слишком большой");
    case FailureCategory::kUndecodable:
        return Ansi("Сжатый ответ сервера не распаковывается");
    case FailureCategory::kCheckMismatch:
        return Ansi("Файл на сервере не совпадает с описанием");
    case FailureCategory::kCancelled:
        return Ansi("Установка прервана");
    case FailureCategory::kBadName:
        return Ansi("Имя файла или папки недопустимо в этой системе");
    case FailureCategory::kFolderNotMade:
        return FileText("Не удалось создать папку", reason.file);
    case FailureCategory::kCannotCreate:
        return FileText("Не удалось создать файл", reason.file);
    case FailureCategory::kWriteFailed:
        return FileText("Не удалось записать файл", reason.file);
    // Has fixed words of its own and does not consult the system's error.
    case FailureCategory::kTooManyOpenFiles:
        return Ansi("Слишком много открытых файлов");
    case FailureCategory::kNotAManifest:
        return Ansi("Описание установки на сервере не распознано");
    case FailureCategory::kBadSignature:
        return Ansi("Подпись описания установки не подтверждается");
    case FailureCategory::kOlderPublication:
        return Ansi("На сервере более старая версия, чем установленная");
    // Both this and an expired publication depend on the computer's clock, hence the advice in the
    // two texts.
    case FailureCategory::kFuturePublication:
        return Ansi("Описание установки датировано будущим: проверьте часы компьютера");
    case FailureCategory::kExpiredPublication:
        return Ansi("Срок действия описания установки истёк: проверьте часы компьютера");
    case FailureCategory::kRetiredKey:
        return Ansi("Описание установки подписано отозванным ключом");
        // Every category has its case, so the compiler names one that has
        // none (-Wswitch).
    }
    // A value outside the enumerators gets the words of kUnknown, not the empty text that stands
    // for no failure.
    return Ansi("Файл не получен");
}

}  // namespace installer
