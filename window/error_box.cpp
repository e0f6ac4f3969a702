#include "error_box.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace installer {

QString ApplicationTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        name.truncate(stop);
    return name.left(1) + name.mid(1).toLower();
}

QString WithFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

MessageErrorBox::MessageErrorBox(QString title) : title_(std::move(title)) {}

void MessageErrorBox::Show(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, title_, WithFullStop(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    // The message may hold a path from the manifest: never read it as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace installer
