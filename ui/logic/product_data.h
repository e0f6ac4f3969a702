#pragma once

#include <cstddef>

// What the build makes of the product's settings (ui/logic/CMakeLists.txt):
// its texts in the installer's code page and its icon.
namespace installer {

// The introductory text as designed: lines joined by CR LF, with
// "@SITE_ADDRESS@" and "@SUPPORT_EMAIL@" standing for the two addresses.
extern const char kIntroTextTemplate[];
// The product's name as people read it (the key when none is set).
extern const char kProductDisplayName[];

// One size of the application icon, as the bytes of a PNG file.
struct IconPicture {
    int size;
    const unsigned char* png;
    std::size_t bytes;
};
// Every size, smallest first (not in the Windows build, whose icon is a resource).
extern const IconPicture kIconPictures[];
extern const std::size_t kIconPictureCount;

}  // namespace installer
