#pragma once

#include "ui/logic/form_logic.h"
#include "ui/logic/form_view.h"

#include "engine/date_time.h"
#include "engine/narrow_string.h"

namespace installer {

// The handlers of the design and the window's data, as both windows (Qt,
// Win32) carry them over the logic that does their work. Control is the
// toolkit's handle of a control: the sender of an event. A window calls a
// handler for an event through Dispatch, so that an error the handler raises
// is shown in the error box and the window stays open.
template <typename Control>
class FormHandlers {
protected:
    // Made first, so that ProgramName and LastLogTime can refer into it.
    FormLogic logic_;

public:
    // Handlers; Sender is the control that raised the event.
    void SBOpenPathDestClick(Control /*Sender*/) { logic_.SBOpenPathDestClick(); }
    void zelvarClick(Control /*Sender*/) { logic_.zelvarClick(); }
    void updatesClick(Control /*Sender*/) { logic_.updatesClick(); }
    void Label1Click(Control /*Sender*/ = Control{}) { logic_.Label1Click(); }
    void Label1MouseLeave(Control Sender) { logic_.Label1MouseLeave(LinkOf(Sender)); }
    void Label1MouseMove(Control Sender) { logic_.Label1MouseMove(LinkOf(Sender)); }
    void LabelSiteClick(Control /*Sender*/) { logic_.LabelSiteClick(); }
    void EditPathDestChange(Control /*Sender*/) { logic_.EditPathDestChange(); }
    void FormShow(Control /*Sender*/) { logic_.FormShow(); }

    // The time of the previous log line; zero until the window is shown.
    TDateTime& LastLogTime;
    // The product key, set once by the program entry before the window is shown.
    NarrowString& ProgramName;

protected:
    // view is the window itself, still being built: the logic only keeps it.
    FormHandlers(FormView& view, const LogicServices& services)
        : logic_(view, services), LastLogTime(logic_.LastLogTime), ProgramName(logic_.ProgramName)
    {
    }
    ~FormHandlers() = default;
    FormHandlers(const FormHandlers&) = delete;
    FormHandlers& operator=(const FormHandlers&) = delete;

    using Handler = void (FormHandlers::*)(Control);
    // Calls a handler for an event through the logic's Dispatch.
    void Dispatch(Handler handler, Control sender)
    {
        logic_.Dispatch([this, handler, sender] { (this->*handler)(sender); });
    }

    // The link a label that sent a hover event stands for.
    virtual FormLink LinkOf(Control label) const = 0;
};

}  // namespace installer
