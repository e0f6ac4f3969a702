#include "ui/logic/design.h"

#include "ui/logic/branding.h"
#include "ui/logic/intro_text.h"

#include "engine/codepage.h"

namespace installer {

namespace {

constexpr FontDesign kWindowFont{u"Tahoma", 8, false, FontCharset::kDefault};

std::array<ControlDesign, kFormControlCount> MakeControlDesigns()
{
    const SiteAndMailbox designed = DesignedAddresses();
    return {{
        {.id = FormControl::kPanelTop,
         .kind = ControlKind::kPanel,
         .name = "PanelTop",
         .place = {0, 0, 644, 57},
         .align = ControlAlign::kTop},
        {.id = FormControl::kLabel1,
         .kind = ControlKind::kLabel,
         .name = "Label1",
         .parent = FormControl::kPanelTop,
         .text = u"Каталог установки:",
         .hint = u"Открыть каталог",
         .place = {16, 12, 0, 0},
         .link = true},
        {.id = FormControl::kEditPathDest,
         .kind = ControlKind::kEdit,
         .name = "EditPathDest",
         .parent = FormControl::kPanelTop,
         .text = u"EditPathDest",
         .place = {124, 9, 320, 21},
         .tabStop = true},
        // Anchored left and top like its neighbours, so that a wider window
        // never moves it over the two buttons.
        {.id = FormControl::kSBOpenPathDest,
         .kind = ControlKind::kPictureButton,
         .name = "SBOpenPathDest",
         .parent = FormControl::kPanelTop,
         .place = {452, 9, 32, 21}},
        {.id = FormControl::kUpdates,
         .kind = ControlKind::kButton,
         .name = "updates",
         .parent = FormControl::kPanelTop,
         .text = u"Установить",
         .hint = u"Скачать файлы с сайта",
         .place = {491, 9, 70, 21},
         .tabStop = true},
        {.id = FormControl::kZelvar,
         .kind = ControlKind::kButton,
         .name = "zelvar",
         .parent = FormControl::kPanelTop,
         .text = u"Отмена",
         .place = {565, 9, 70, 21},
         .tabStop = true},
        {.id = FormControl::kLabelSite,
         .kind = ControlKind::kLabel,
         .name = "LabelSite",
         .parent = FormControl::kPanelTop,
         .text = ToUtf16(designed.siteAddress),
         .hint = u"Перейти на сайт разработчика",
         .place = {16, 38, 0, 0},
         .link = true,
         .font = FontDesign{u"Tahoma", 8, true, FontCharset::kDefault}},
        // The bitmap font has a Cyrillic face only where it is asked for by
        // its character set.
        {.id = FormControl::kCheckBoxRun,
         .kind = ControlKind::kCheckBox,
         .name = "CheckBoxRun",
         .parent = FormControl::kPanelTop,
         .text = u"Запустить программу после установки",
         .place = {417, 36, 217, 14},
         .tabStop = true,
         .font = FontDesign{u"MS Sans Serif", 8, false, FontCharset::kRussian},
         .textColour = Colour{0, 0, 0},
         .fitCaption = true},
        {.id = FormControl::kMemoInform,
         .kind = ControlKind::kMemo,
         .name = "MemoInform",
         .text = ToUtf16(IntroText(designed.siteAddress, designed.supportEmail)),
         .place = {0, 57, 644, 265},
         .align = ControlAlign::kClient,
         .tabStop = true,
         .font = FontDesign{u"Courier New", 9, false, FontCharset::kRussian}},
        {.id = FormControl::kStatusBar1,
         .kind = ControlKind::kStatusBar,
         .name = "StatusBar1",
         .place = {0, 322, 644, 19},
         .align = ControlAlign::kBottom},
    }};
}

}  // namespace

int FittingFontSize(int designed, int width, const std::function<int(int size)>& needs)
{
    int size = designed;
    while (size > 1 && needs(size) > width)
        --size;
    return size;
}

const FormDesign& WindowDesign()
{
    static const FormDesign design{
        .name = "FormInstallProgram",
        .caption = u"FormInstallProgram",
        .clientWidth = 644,
        .clientHeight = 341,
        .minOuterWidth = 660,
        .minOuterHeight = 380,
        .font = kWindowFont,
        .statusPanelWidth = 500,
    };
    return design;
}

const std::array<ControlDesign, kFormControlCount>& ControlDesigns()
{
    static const std::array<ControlDesign, kFormControlCount> designs = MakeControlDesigns();
    return designs;
}

}  // namespace installer
