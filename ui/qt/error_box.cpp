#include "ui/qt/error_box.h"

#include "ui/logic/error_text.h"

#include <QApplication>
#include <QMessageBox>

namespace installer::qt {

QString ApplicationTitle(const QString& executablePath)
{
    return QString::fromStdU16String(installer::ApplicationTitle(executablePath.toStdU16String()));
}

QString WithFullStop(const QString& message)
{
    return QString::fromStdU16String(installer::WithFullStop(message.toStdU16String()));
}

MessageErrorBox::MessageErrorBox(QString title) : title_(std::move(title)) {}

void MessageErrorBox::Show(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, title_, QString::fromStdU16String(ErrorBoxText(message.toStdU16String())),
                    QMessageBox::Ok, QApplication::activeWindow());
    // The message may hold a path from the manifest: never read it as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace installer::qt
