#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

class QEvent;
class QWidget;

namespace installer::qt {

// Holds back the user's input to one window while a transfer lets the window
// repaint, so that nothing but Cancel and closing is handled in the middle of
// a transfer, and hands it over later, in the order it came.
class HeldInput : public QObject {
public:
    // window: the top-level widget whose input is held; cancel: its button
    // whose clicks still go through.
    HeldInput(QWidget& window, QWidget& cancel);

    // Handles every waiting event, holding back the window's input except
    // mouse clicks on the Cancel button; a request to close is no input.
    void ProcessEventsDuringTransfer();
    // Sends the held events to their receivers, oldest first. Safe to call
    // again from one of them: the events are taken from the front one by one.
    void Deliver();
    void Drop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool IsOurs(const QObject* watched) const;
    bool GoesThrough(const QObject* watched, const QEvent* event);

    struct Held {
        QPointer<QObject> receiver;
        std::function<std::unique_ptr<QEvent>()> make;
    };

    QWidget& window_;
    QWidget& cancel_;
    std::deque<Held> held_;
    int holding_ = 0;             // nested ProcessEventsDuringTransfer calls
    bool cancelPressed_ = false;  // a press on Cancel went through; so does its release
};

}  // namespace installer::qt
