#include "ui/logic/intro_text.h"

#include "ui/logic/product_data.h"

namespace installer {

NarrowString IntroText(const NarrowString& siteAddress, const NarrowString& supportEmail)
{
    const NarrowString text = ReplaceAll(NarrowString(kIntroTextTemplate), NarrowString("@SITE_ADDRESS@"), siteAddress);
    return ReplaceAll(text, NarrowString("@SUPPORT_EMAIL@"), supportEmail);
}

}  // namespace installer
