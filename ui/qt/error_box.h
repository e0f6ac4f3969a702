#pragma once

#include <QString>

namespace installer::qt {

// Shows an error that ended an event handler or the start-up: a modal box
// with the error icon and one OK button. message is the error's own text.
class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    virtual void Show(const QString& message) = 0;
};

// The rules of error_text.h, on Qt's texts.
QString ApplicationTitle(const QString& executablePath);
QString WithFullStop(const QString& message);

// The box itself, titled with the application title.
class MessageErrorBox : public ErrorBox {
public:
    explicit MessageErrorBox(QString title);
    void Show(const QString& message) override;

private:
    QString title_;
};

}  // namespace installer::qt
