// Shows the Win32 window with stand-in services until it is closed: for a
// look at the design (a screenshot) while the engine's Windows parts are not
// linked in.
#include "tests/ui/win32/win32_window_fakes.h"

int main()
{
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    installer::win32::test::FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();
    installer::win32::RunMessageLoop(*form);
    return 0;
}
