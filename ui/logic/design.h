#pragma once

#include "ui/logic/form_view.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace installer {

// The window's design, written once: both windows (Qt, Win32) build their
// controls from these tables. Positions and sizes are pixels at 96 pixels per
// inch; texts are UTF-16, as the toolkits take them.

// The controls, in the order the windows make them: Tab visits the ones that
// take the focus in this order.
enum class FormControl : std::size_t {
    kPanelTop,
    kLabel1,
    kEditPathDest,
    kSBOpenPathDest,
    kUpdates,
    kZelvar,
    kLabelSite,
    kCheckBoxRun,
    kMemoInform,
    kStatusBar1,
};
inline constexpr std::size_t kFormControlCount = 10;

// What a control is; each window picks its own widget for it.
enum class ControlKind {
    kPanel,          // the bevelled panel along the top
    kLabel,          // a one-line text, sized to it
    kEdit,           // a one-line edit box
    kPictureButton,  // a button with the folder-tree picture that never takes the focus
    kButton,         // a push button that is never the default one
    kCheckBox,
    kMemo,       // a multi-line edit box: both scroll bars, no wrapping, no length limit
    kStatusBar,  // with one empty panel
};

// How a control follows the window's size. kNone: it keeps its place from the
// left and top edges of its parent.
enum class ControlAlign {
    kNone,
    kTop,     // along the top edge, across the width, at its own height
    kClient,  // all the space the others leave
    kBottom,  // along the bottom edge, across the width, at its own height
};

// The character set a font is asked for with, where the platform asks for one.
enum class FontCharset { kDefault, kRussian };

struct FontDesign {
    const char16_t* face = u"";
    int points = 0;
    bool bold = false;
    FontCharset charset = FontCharset::kDefault;
};

struct DesignRect {
    int left = 0;
    int top = 0;
    int width = 0;  // width and height 0: sized to its text
    int height = 0;

    bool SizedToText() const { return width == 0 && height == 0; }
    friend bool operator==(const DesignRect&, const DesignRect&) = default;
};

struct ControlDesign {
    FormControl id = FormControl::kPanelTop;
    ControlKind kind = ControlKind::kPanel;
    const char* name = "";                   // the control's name in the design
    std::optional<FormControl> parent = {};  // none: the window itself
    std::u16string text = {};                // its caption or text at design
    std::u16string hint = {};                // its tooltip; empty: none
    DesignRect place = {};                   // within its parent
    ControlAlign align = ControlAlign::kNone;
    bool tabStop = false;                   // takes the keyboard focus; no other control does
    bool link = false;                      // a label that acts as a link: hand cursor, hover colours, clicks
    std::optional<FontDesign> font = {};    // none: the window's font
    std::optional<Colour> textColour = {};  // none: the window's text colour
    // A control of a fixed width whose caption must never be cut: where the
    // system's font makes it wider than the design's, the caption is shown
    // in a smaller size of the same font (FittingFontSize).
    bool fitCaption = false;
};

// The size of its font a control of a fixed width shows its caption in: the
// design's own where the caption fits, else the largest smaller size with
// which it does (1, the smallest, where none does). Sizes are in the unit the
// window measures in; needs(size) is the width the control needs for its
// caption at that size, measured with the system's metrics.
int FittingFontSize(int designed, int width, const std::function<int(int size)>& needs);

// The window's own design.
struct FormDesign {
    const char* name = "";        // the window's name in the design
    std::u16string caption = {};  // replaced before the window is first shown
    int clientWidth = 0;
    int clientHeight = 0;
    int minOuterWidth = 0;  // the outer size it can't be made smaller than
    int minOuterHeight = 0;
    FontDesign font = {};      // every control's unless the control has its own
    int statusPanelWidth = 0;  // StatusBar1's one panel
};

const FormDesign& WindowDesign();

// Every control, indexed by FormControl.
const std::array<ControlDesign, kFormControlCount>& ControlDesigns();

inline const ControlDesign& DesignOf(FormControl control)
{
    return ControlDesigns()[static_cast<std::size_t>(control)];
}

}  // namespace installer
