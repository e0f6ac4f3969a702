#include "branding.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>

#include "memo_text.h"
#include "qt_text.h"

namespace installer {

namespace {

void ReplaceInMemo(QPlainTextEdit& memo, const NarrowString& pattern, const NarrowString& replacement)
{
    SetMemoText(memo, ReplaceAll(MemoText(memo), pattern, replacement));
}

}  // namespace

void BrandTexts(const NarrowString& key, const SiteAndMailbox& designed,
                QPlainTextEdit& memo, QLabel& siteLabel, QCheckBox& runAfterInstall)
{
    ReplaceInMemo(memo, NarrowString("Krobit"), key);

    if (key == NarrowString("Tavrik")) {
        const NarrowString site(kTavrikSiteAddress);
        siteLabel.setText(ToQString(site));
        siteLabel.adjustSize();  // the label is sized to its caption
        ReplaceInMemo(memo, designed.siteAddress, site);
        ReplaceInMemo(memo, designed.supportEmail, NarrowString(kTavrikSupportEmail));
        runAfterInstall.setChecked(true);
    } else if (key == NarrowString("Plom")) {
        ReplaceInMemo(memo, NarrowString("krobit"), NarrowString("plom"));
    } else if (key == NarrowString("KVT")) {
        ReplaceInMemo(memo, NarrowString("krobit"), NarrowString("KVT"));
    }
}

}  // namespace installer
