// Why a run failed, as the status bar says it: one text for each category,
// the server's status in it, and a full disk told from other write errors.

#include "ui/logic/failure_text.h"

#include "engine/codepage.h"

#include <gtest/gtest.h>
#include <string>

#if defined(_WIN32)
#include <winerror.h>
#else
#include <cerrno>
#endif

using namespace installer;

namespace {

#if defined(_WIN32)
constexpr std::int64_t kDiskFull = ERROR_DISK_FULL;
constexpr std::int64_t kDenied = ERROR_ACCESS_DENIED;
constexpr std::int64_t kOther = ERROR_INVALID_FUNCTION;
#else
constexpr std::int64_t kDiskFull = ENOSPC;
constexpr std::int64_t kDenied = EACCES;
constexpr std::int64_t kOther = EIO;
#endif

struct TextCase {
    FailureReason reason;
    const char* text;  // UTF-8
};

FailureReason Status(int status) { return {FailureCategory::kServerStatus, status}; }
FailureReason Category(FailureCategory category) { return {category}; }
FailureReason File(FailureCategory category, std::int64_t code)
{
    return {category, 0, {}, {code, "what the system said"}};
}

TEST(FailureTextTest, EachCauseInPlainWords)
{
    const TextCase cases[] = {
        {Category(FailureCategory::kNone), ""},
        {Status(404), "Сервер ответил 404 (файл не найден)"},
        {Status(403), "Сервер ответил 403 (доступ запрещён)"},
        {Status(418), "Сервер ответил 418 (запрос отклонён)"},
        {Status(503), "Сервер ответил 503 (сервер недоступен)"},
        {Status(599), "Сервер ответил 599 (ошибка сервера)"},
        {Status(302), "Сервер перенаправляет слишком много раз"},
        {Category(FailureCategory::kNoConnection), "Не удалось соединиться с сервером"},
        {Category(FailureCategory::kConnectionLost), "Соединение с сервером прервалось"},
        {Category(FailureCategory::kTimedOut), "Нет данных от сервера 60 с"},
        {Category(FailureCategory::kCertificate), "Не удалось проверить сертификат сервера"},
        {Category(FailureCategory::kCheckMismatch), "Файл на сервере не совпадает с описанием"},
        {Category(FailureCategory::kUnexpectedAnswer), "Сервер прислал не тот ответ"},
        {Category(FailureCategory::kTooLarge), "Файл на сервере слишком большой"},
        {Category(FailureCategory::kUndecodable), "Сжатый ответ сервера не распаковывается"},
        {Category(FailureCategory::kNotAManifest), "Описание установки на сервере не распознано"},
        {Category(FailureCategory::kBadSignature), "Подпись описания установки не подтверждается"},
        {Category(FailureCategory::kOlderPublication), "На сервере более старая версия, чем установленная"},
        {Category(FailureCategory::kFuturePublication),
         "Описание установки датировано будущим: проверьте часы компьютера"},
        {Category(FailureCategory::kExpiredPublication),
         "Срок действия описания установки истёк: проверьте часы компьютера"},
        {Category(FailureCategory::kRetiredKey), "Описание установки подписано отозванным ключом"},
        {Category(FailureCategory::kBadName), "Имя файла или папки недопустимо в этой системе"},
        {Category(FailureCategory::kFolderNotMade), "Не удалось создать папку"},
        {Category(FailureCategory::kRefusedAddress), "Адрес не открыт: годятся только http и https"},
        {Category(FailureCategory::kNoSession), "Не удалось начать работу с сетью"},
        {Category(FailureCategory::kCancelled), "Установка прервана"},
        {Category(FailureCategory::kUnknown), "Файл не получен"},
        // The system's error code tells a full disk and a refusal; its own
        // words never come into the text.
        {File(FailureCategory::kWriteFailed, kDiskFull), "Недостаточно места на диске"},
        {File(FailureCategory::kCannotCreate, kDiskFull), "Недостаточно места на диске"},
        {File(FailureCategory::kWriteFailed, kOther), "Не удалось записать файл"},
        {File(FailureCategory::kCannotCreate, kDenied), "Не удалось создать файл: нет доступа"},
        {File(FailureCategory::kFolderNotMade, kDenied), "Не удалось создать папку: нет доступа"},
        {File(FailureCategory::kTooManyOpenFiles, kOther), "Слишком много открытых файлов"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(ToUtf8(FailureText(c.reason)), c.text)
            << static_cast<int>(c.reason.category) << " " << c.reason.httpStatus;
    }
}

}  // namespace
