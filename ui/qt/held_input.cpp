#include "ui/qt/held_input.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace installer::qt {

namespace {

bool IsInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool IsPress(QEvent::Type type) { return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick; }

// Makes the event again when it is delivered. A pointer event is made anew
// from its values: its point is the device's own, which later events move,
// so a copy kept from now would not keep its positions.
std::function<std::unique_ptr<QEvent>()> Remake(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove: {
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        return [type = mouse.type(), local = mouse.position(), scene = mouse.scenePosition(),
                global = mouse.globalPosition(), button = mouse.button(), buttons = mouse.buttons(),
                modifiers = mouse.modifiers(), device = mouse.pointingDevice(), time = mouse.timestamp()] {
            auto made = std::make_unique<QMouseEvent>(type, local, scene, global, button, buttons, modifiers, device);
            made->setTimestamp(time);
            return made;
        };
    }
    case QEvent::Wheel: {
        const auto& wheel = static_cast<const QWheelEvent&>(event);
        return [local = wheel.position(), global = wheel.globalPosition(), pixels = wheel.pixelDelta(),
                angle = wheel.angleDelta(), buttons = wheel.buttons(), modifiers = wheel.modifiers(),
                phase = wheel.phase(), inverted = wheel.inverted(), source = wheel.source(),
                device = wheel.pointingDevice(), time = wheel.timestamp()] {
            auto made = std::make_unique<QWheelEvent>(local, global, pixels, angle, buttons, modifiers, phase, inverted,
                                                      source, device);
            made->setTimestamp(time);
            return made;
        };
    }
    case QEvent::Enter: {
        const auto& enter = static_cast<const QEnterEvent&>(event);
        return
            [local = enter.position(), scene = enter.scenePosition(), global = enter.globalPosition(),
             device = enter.pointingDevice()] { return std::make_unique<QEnterEvent>(local, scene, global, device); };
    }
    default: {
        std::shared_ptr<QEvent> copy(event.clone());
        return [copy] { return std::unique_ptr<QEvent>(copy->clone()); };
    }
    }
}

}  // namespace

HeldInput::HeldInput(QWidget& window, QWidget& cancel) : QObject(&window), window_(window), cancel_(cancel) {}

void HeldInput::ProcessEventsDuringTransfer()
{
    // Not ExcludeUserInputEvents: on some platforms the close box comes as input.
    if (holding_++ == 0)
        QCoreApplication::instance()->installEventFilter(this);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (--holding_ == 0)
        QCoreApplication::instance()->removeEventFilter(this);
}

void HeldInput::Deliver()
{
    while (!held_.empty()) {
        Held next = std::move(held_.front());
        held_.pop_front();
        if (next.receiver) {
            const std::unique_ptr<QEvent> event = next.make();
            QCoreApplication::sendEvent(next.receiver, event.get());
        }
    }
}

void HeldInput::Drop() { held_.clear(); }

bool HeldInput::IsOurs(const QObject* watched) const
{
    if (watched == window_.windowHandle())
        return true;
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return widget != nullptr && widget->window() == &window_;
}

bool HeldInput::GoesThrough(const QObject* watched, const QEvent* event)
{
    // The button itself: its clicks, and the mouse coming and going with them.
    if (watched == &cancel_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::HoverMove:
            return true;
        default:
            return false;
        }
    }
    // The window system's mouse events come to the window first, which hands
    // them to the widget under the mouse.
    if (watched != window_.windowHandle())
        return false;
    if (IsPress(event->type())) {
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        const QWidget* target = window_.childAt(mouse->position().toPoint());
        cancelPressed_ = target != nullptr && (target == &cancel_ || cancel_.isAncestorOf(target));
        return cancelPressed_;
    }
    if (event->type() == QEvent::MouseButtonRelease && cancelPressed_) {
        cancelPressed_ = static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton;
        return true;
    }
    return false;
}

bool HeldInput::eventFilter(QObject* watched, QEvent* event)
{
    if (!IsInput(event->type()) || !IsOurs(watched) || GoesThrough(watched, event))
        return false;
    held_.push_back({watched, Remake(*event)});
    return true;
}

}  // namespace installer::qt
