#include "ui/logic/intro_text.h"

#include "engine/codepage.h"

namespace installer {

NarrowString IntroText(const NarrowString& siteAddress, const NarrowString& supportEmail)
{
    const NarrowString lineBreak("\r\n");
    const NarrowString lines[] = {
        Ansi("Выберите каталог установки и нажмите кнопку \"Установить\"."),
        Ansi("Данный установщик только скачивает необходимые файлы в указанную папку."),
        Ansi("Перед запуском программы можно проверить все скачанные файлы на вирусы."),
        NarrowString(),
        Ansi("Программа Krobit распространяется БЕСПЛАТНО!"),
        Ansi("Программа Krobit может использоваться как в личных так и в коммерческих целях БЕСПЛАТНО!"),
        Ansi("Обновление и поддержка программы находятся на сайте ") + siteAddress,
        Ansi("Все вопросы и пожелания отправляйте по почте ") + supportEmail,
        NarrowString(),
        Ansi("P.S. Если Вы считаете, что эта программа чего-то стоит,"),
        Ansi("     или хотите поддержать ее дальнейшее развитие,"),
        Ansi("     то Вы можете перечислить любую сумму автору программы минуя посредников."),
        Ansi("     Номера интернет-кошельков можно найти на сайте ") + siteAddress + NarrowString("."),
        NarrowString(),
        Ansi("Zelvar - Независимый разработчик компьютерных программ."),
    };
    NarrowString text;
    for (const NarrowString& line : lines) {
        if (&line != lines)
            text += lineBreak;
        text += line;
    }
    return text;
}

}  // namespace installer
