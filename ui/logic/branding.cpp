#include "ui/logic/branding.h"

#include "ui/logic/build_config.h"
#include "ui/logic/form_view.h"

#include "engine/codepage.h"

#include <string>

namespace installer {

namespace {

// Every line break (CR LF, CR or LF) as CR LF, the memo's own form.
std::u16string WithCrLf(const std::u16string& text)
{
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            result += u"\r\n";
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

void ReplaceInMemo(FormView& view, const NarrowString& pattern, const NarrowString& replacement)
{
    const std::u16string current = view.MemoText();
    const std::u16string replaced = WithCrLf(ToUtf16(ReplaceAll(FromUtf16(current), pattern, replacement)));
    if (replaced != current)
        view.SetMemoText(replaced);
}

}  // namespace

SiteAndMailbox DesignedAddresses() { return {Ansi(kDefaultSiteAddress), Ansi(kDefaultSupportEmail)}; }

NarrowString BrandedSiteAddress(const NarrowString& key, const SiteAndMailbox& designed)
{
    return key == NarrowString("Tavrik") ? Ansi(kTavrikSiteAddress) : designed.siteAddress;
}

void BrandTexts(const NarrowString& key, const SiteAndMailbox& designed, bool runAfterInstall, FormView& view)
{
    ReplaceInMemo(view, NarrowString("Krobit"), key);

    if (key == NarrowString("Tavrik")) {
        const NarrowString site = BrandedSiteAddress(key, designed);
        view.SetSiteAddress(ToUtf16(site));
        ReplaceInMemo(view, designed.siteAddress, site);
        ReplaceInMemo(view, designed.supportEmail, Ansi(kTavrikSupportEmail));
        view.SetRunAfterInstall(true);
    } else if (key == NarrowString("Plom")) {
        ReplaceInMemo(view, NarrowString("krobit"), NarrowString("plom"));
    } else if (key == NarrowString("KVT")) {
        ReplaceInMemo(view, NarrowString("krobit"), NarrowString("KVT"));
    } else if (runAfterInstall) {
        view.SetRunAfterInstall(true);
    }
}

void BrandTexts(const NarrowString& key, const SiteAndMailbox& designed, FormView& view)
{
    BrandTexts(key, designed, kRunAfterInstall, view);
}

NarrowString CaptionName(const NarrowString& key, const NarrowString& buildKey, const NarrowString& displayName)
{
    return key == buildKey && !displayName.IsEmpty() ? displayName : key;
}

}  // namespace installer
