#pragma once

#include "engine/narrow_string.h"

namespace installer {

class FormView;

// A developer's web-site address ("www." and a host name) and support mailbox.
struct SiteAndMailbox {
    NarrowString siteAddress;
    NarrowString supportEmail;
};

// The addresses the window is designed with, which branding searches for.
SiteAndMailbox DesignedAddresses();

// The site address that a product key's window shows: the designed one, or
// that of the key's row of the branding table.
NarrowString BrandedSiteAddress(const NarrowString& key, const SiteAndMailbox& designed);

// Brands the introductory text, the site link and the run-after-install box
// for a product key: "Krobit" becomes the key, then the first of the rows
// "Tavrik", "Plom", "KVT" equal to the key (case-sensitive) applies. Every
// replacement is one full pass over the memo's whole text through the narrow
// string; the memo is written only when the text changes. designed holds the
// addresses the window was designed with. runAfterInstall is the maker's
// default of the run-after-install box (RUN_AFTER_INSTALL): it ticks the box
// for a key that no row of the table names; a row decides the box for its key.
void BrandTexts(const NarrowString& key, const SiteAndMailbox& designed, bool runAfterInstall, FormView& view);
// The same with this build's default of the box.
void BrandTexts(const NarrowString& key, const SiteAndMailbox& designed, FormView& view);

// The name the caption gives the product of a key: the build's display name
// for the build's own key, any other key as it is.
NarrowString CaptionName(const NarrowString& key, const NarrowString& buildKey, const NarrowString& displayName);

}  // namespace installer
